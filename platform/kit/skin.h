#pragma once
// The skin: layouts, fonts and pictures read from an archive compiled into the
// executable (Qt resources under ":/skin"). Tests may point the kit at a
// plain folder instead. Everything here runs on the UI thread.
#include <QByteArray>
#include <QPixmap>
#include <QString>
#include <map>
#include <string>

namespace qv::kit {

// Makes the archive compiled into the program the skin. False when the
// archive is missing or empty; windows then come up without layout.
bool LoadSkinArchive();
// Reads the skin from a folder on disk instead (tests, skin development).
// An empty or missing folder unloads the skin.
bool LoadSkinFolder(const std::string& folder);
void UnloadSkin();
bool IsSkinLoaded();

// A layout of the skin, parsed once per loaded skin (diagnostics are written
// the first time). nullptr when the file is missing or has no element.
struct LayoutNode;
const LayoutNode* ParsedLayout(const std::string& relative);

// Makes a picture outside the skin available under a skin name, for a file
// the program itself names (the account picture); drops any cached copy.
// An empty path removes the name.
void SetExternalPicture(const std::string& name, const std::string& absolutePath);

// Path of a skin file for Qt's loaders ("" when there is no such file).
QString SkinPath(const std::string& relative);
bool SkinFileExists(const std::string& relative);
bool ReadSkinFile(const std::string& relative, QByteArray* out);

// A picture of the skin, from its double-resolution "@200" copy when the
// scale is above 100 % and that copy exists. Null when missing. Cached.
QPixmap SkinPixmap(const std::string& file, int scalePercent);

// A font of "font.xml" (or of a layout's own Font entries), sizes at 96 DPI.
struct FontSpec {
  std::string name;
  int size = 12;
  bool bold = false;
  bool italic = false;
  bool underline = false;
};
// Fonts by id; the shared table is read from "font.xml" when the skin loads.
const FontSpec* FindFont(int id);
void AddFont(int id, const FontSpec& font);
// Adds the font of one <Font> element, of font.xml or of a layout; a bad
// value is reported with the file and line.
void ReadFontNode(const LayoutNode& node, const std::string& file);
// The family list for a face name: the name itself, then CJK-capable
// fall-backs and the system sans-serif family.
QStringList FontFamilies(const std::string& name);

// Language files ("language/<name>.xml"). A missing file is harmless: the
// layouts' own texts stay in force.
void SetLanguage(const std::string& name);
const std::string& GetLanguage();
// Text for a control name from the language file, nullptr when none.
const std::u16string* LanguageText(const std::string& controlName);

}  // namespace qv::kit
