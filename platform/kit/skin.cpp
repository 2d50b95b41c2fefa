/*
 * Keeps one process-wide skin: where its files live, plus caches of fonts, pictures, parsed
 * layouts and language texts read from there. UseRoot switches the source and empties every cache
 * except external pictures and the language choice, then rereads fonts and texts. Every file
 * lookup goes through SkinPath, which checks program-named pictures first and keeps relative paths
 * inside the root. Pointers from ParsedLayout and FindFont point into caches that the next UseRoot
 * empties.
 */
#include "platform/kit/skin.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QImageReader>
#include <memory>

#include "base/utf.h"
#include "platform/kit/control.h"
#include "platform/kit/layout_xml.h"

// Q_INIT_RESOURCE has to be used outside any namespace, hence this helper at file scope.
static void InitSkinResource() { Q_INIT_RESOURCE(skin); }

namespace qv::kit {

namespace {
struct SkinState {
  QString root;  // ":/skin" or a folder; empty: no skin
  std::map<int, FontSpec> fonts;
  QHash<QString, QPixmap> pixmaps;
  std::map<std::string, std::unique_ptr<LayoutNode>> layouts;
  std::string language;
  std::map<std::string, std::u16string> texts;
  // Pictures the program names itself (the account picture), by skin name.
  std::map<std::string, QString> external;
};
SkinState& State() {
  static SkinState s;
  return s;
}

void LoadFonts() {
  QByteArray data;
  if (!ReadSkinFile("font.xml", &data)) return;
  LayoutNode root;
  // The result is not checked: whatever parsed before a fault is still read, one Font per direct
  // child.
  ParseLayoutXml(data, "font.xml", &root);
  for (const auto& n : root.children) {
    if (n.tag != "Font") {
      KitDiag("font.xml", n.line, "unknown tag '" + n.tag + "'");
      continue;
    }
    ReadFontNode(n, "font.xml");
  }
}

void LoadLanguageFile() {
  SkinState& s = State();
  // Cleared first, so a language without a file, or no language at all, leaves no texts.
  s.texts.clear();
  if (s.language.empty()) return;
  QByteArray data;
  const std::string file = "language/" + s.language + ".xml";
  if (!ReadSkinFile(file, &data)) return;  // the shipped skin has none
  LayoutNode root;
  ParseLayoutXml(data, file, &root);
  for (const auto& n : root.children) {
    const std::string* name = n.Attr("name");
    const std::string* text = n.Attr("text");
    // Entries missing name or text are skipped; for a repeated name the last entry wins.
    if (name && text) s.texts[*name] = Utf8ToUtf16(*text);
  }
}

bool UseRoot(const QString& root) {
  SkinState& s = State();
  s.pixmaps.clear();
  s.layouts.clear();
  s.fonts.clear();
  s.root.clear();
  // A missing or empty folder counts as no skin; the caches are already empty at this point.
  if (root.isEmpty() || QDir(root).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot)) return false;
  // Set before loading, because both loaders read through SkinPath, which needs the root.
  s.root = root;
  LoadFonts();
  LoadLanguageFile();
  return true;
}
}  // namespace

void ReadFontNode(const LayoutNode& node, const std::string& file) {
  FontSpec f;
  int id = -1;
  for (const auto& [k, v] : node.attrs) {
    if (k == "id" || k == "size") {
      // A bad id leaves it at -1, so that node also gets the 'Font without id' diagnostic and is
      // dropped.
      if (!ParseInt(v, k == "id" ? &id : &f.size)) KitDiag(file, node.line, "bad " + k + " '" + v + "' on Font");
    } else if (k == "name") {
      f.name = v;
    } else if (k == "bold") {
      f.bold = ParseBool(v);
    } else if (k == "italic") {
      f.italic = ParseBool(v);
    } else if (k == "underline") {
      f.underline = ParseBool(v);
    } else if (k != "default") {
      KitDiag(file, node.line, "unknown attribute '" + k + "' on Font");
    }
  }
  if (id < 0)
    KitDiag(file, node.line, "Font without id");
  else
    AddFont(id, f);
}

bool LoadSkinArchive() {
  InitSkinResource();
  return UseRoot(QStringLiteral(":/skin"));
}

bool LoadSkinFolder(const std::string& folder) {
  // Anything that is not a folder unloads the current skin and returns false.
  if (folder.empty() || !QFileInfo(QString::fromStdString(folder)).isDir()) return UseRoot(QString());
  return UseRoot(QString::fromStdString(folder));
}

void UnloadSkin() { UseRoot(QString()); }

bool IsSkinLoaded() { return !State().root.isEmpty(); }

void SetExternalPicture(const std::string& name, const std::string& absolutePath) {
  SkinState& s = State();
  if (absolutePath.empty()) {
    s.external.erase(name);
  } else {
    s.external[name] = QString::fromStdString(absolutePath);
  }
  // The file may have changed under the same name: read it again next time.
  const QString key = QString::fromStdString(name);
  // These are the two keys SkinPixmap uses for the normal and the high-resolution copy.
  s.pixmaps.remove(key + QStringLiteral("#1"));
  s.pixmaps.remove(key + QStringLiteral("#2"));
}

QString SkinPath(const std::string& relative) {
  const SkinState& s = State();
  if (auto it = s.external.find(relative); it != s.external.end()) {
    // Program-named pictures skip the root and path checks and work with no skin loaded; a file
    // that no longer exists resolves to empty.
    return QFileInfo(it->second).isFile() ? it->second : QString();
  }
  if (s.root.isEmpty() || relative.empty()) return {};
  // Layout paths are relative to the skin; nothing may climb out of it.
  if (relative.find("..") != std::string::npos || relative[0] == '/') return {};
  QString path = s.root + QLatin1Char('/') + QString::fromStdString(relative);
  return QFileInfo(path).isFile() ? path : QString();
}

bool SkinFileExists(const std::string& relative) { return !SkinPath(relative).isEmpty(); }

bool ReadSkinFile(const std::string& relative, QByteArray* out) {
  const QString path = SkinPath(relative);
  if (path.isEmpty()) return false;
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return false;
  constexpr qint64 kMax = 16 * 1024 * 1024;  // a layout or picture, never more
  if (f.size() > kMax) return false;
  *out = f.readAll();
  return true;
}

const LayoutNode* ParsedLayout(const std::string& relative) {
  SkinState& s = State();
  auto it = s.layouts.find(relative);
  if (it != s.layouts.end()) return it->second.get();
  std::unique_ptr<LayoutNode> node;
  QByteArray data;
  if (ReadSkinFile(relative, &data)) {
    node = std::make_unique<LayoutNode>();
    ParseLayoutXml(data, relative, node.get());  // on a fault: what was read
    // A file with no element parses to an empty tag and counts as missing.
    if (node->tag.empty()) node.reset();
  }
  const LayoutNode* out = node.get();
  // Failures are cached as null too, so a missing layout is not read again until the next UseRoot.
  s.layouts.emplace(relative, std::move(node));
  return out;
}

namespace {
// The skin's pictures are PNG files: read them as such. Letting Qt guess the
// format from the contents would load every image plugin it has (JPEG, GIF,
// ICO ...) into the process for nothing.
bool LoadPicture(const QString& path, QPixmap* pm) {
  if (!path.endsWith(QLatin1String(".png"), Qt::CaseInsensitive)) return pm->load(path);
  QImageReader reader(path, "png");
  reader.setAutoDetectImageFormat(false);
  const QImage image = reader.read();
  if (image.isNull()) return false;
  *pm = QPixmap::fromImage(image);
  return !pm->isNull();
}
}  // namespace

QPixmap SkinPixmap(const std::string& file, int scalePercent) {
  SkinState& s = State();
  const bool hi = scalePercent > 100;
  // Separate entries per resolution: every scale above 100 shares the '#2' copy.
  const QString key = QString::fromStdString(file) + (hi ? QStringLiteral("#2") : QStringLiteral("#1"));
  auto it = s.pixmaps.find(key);
  if (it != s.pixmaps.end()) return *it;
  QPixmap pm;
  if (hi) {
    const auto dot = file.rfind('.');
    const std::string twice =
        dot == std::string::npos ? file + "@200" : file.substr(0, dot) + "@200" + file.substr(dot);
    const QString path = SkinPath(twice);
    // The @200 picture is marked as twice the density so it paints at the normal logical size.
    if (!path.isEmpty() && LoadPicture(path, &pm)) pm.setDevicePixelRatio(2.0);
  }
  // With no @200 file, or at a normal scale, the plain picture is used; a null result is cached as
  // well.
  if (pm.isNull()) {
    const QString path = SkinPath(file);
    if (!path.isEmpty()) LoadPicture(path, &pm);
  }
  s.pixmaps.insert(key, pm);
  return pm;
}

const FontSpec* FindFont(int id) {
  auto& f = State().fonts;
  auto it = f.find(id);
  return it == f.end() ? nullptr : &it->second;
}

void AddFont(int id, const FontSpec& font) { State().fonts[id] = font; }

QStringList FontFamilies(const std::string& name) {
  static QHash<QString, QStringList> cache;  // a handful of faces, asked often
  const QString key = QString::fromStdString(name);
  if (auto it = cache.constFind(key); it != cache.constEnd()) return *it;
  QStringList families;
  // The requested face comes first, then fixed fallbacks; an empty name gives only the fallbacks.
  if (!name.empty()) families << QString::fromStdString(name);
  families << QStringLiteral("Noto Sans CJK SC") << QStringLiteral("WenQuanYi Micro Hei") << QStringLiteral("Noto Sans")
           << QStringLiteral("DejaVu Sans") << QStringLiteral("sans-serif");
  cache.insert(key, families);
  return families;
}

void SetLanguage(const std::string& name) {
  State().language = name;
  LoadLanguageFile();
}

const std::string& GetLanguage() { return State().language; }

const std::u16string* LanguageText(const std::string& controlName) {
  const auto& t = State().texts;
  auto it = t.find(controlName);
  // The pointer is valid until the next language load clears the texts.
  return it == t.end() ? nullptr : &it->second;
}

}  // namespace qv::kit
