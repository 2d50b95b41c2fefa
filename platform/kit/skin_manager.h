#pragma once
// The theme: mode 0 dark, 1 light, 2 follow the system; the windows that
// recolour themselves when it changes, in the order they registered; and the
// palette windows use for any other mode value.
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace qv::kit {

class CSkinObserver {
 public:
  // Registers with the SkinManager; the destructor unregisters, so a window
  // that is gone is never called.
  CSkinObserver();
  virtual ~CSkinObserver();
  CSkinObserver(const CSkinObserver&) = delete;
  CSkinObserver& operator=(const CSkinObserver&) = delete;
  // mode: the resolved theme (0 dark, 1 light, or a hand-edited other value).
  virtual void OnSkinChanged(int mode) = 0;
};

class SkinManager {
 public:
  static SkinManager& GetInstance();

  void AddObserver(CSkinObserver* o);
  void RemoveObserver(CSkinObserver* o);
  const std::vector<CSkinObserver*>& Observers() const { return observers_; }

  int GetThemeMode() const { return mode_; }
  void SetThemeMode(int mode) { mode_ = mode; }
  // The mode with "follow the system" (2) replaced by 1 when the system uses
  // a light theme, else 0.
  int Resolve() const;
  // Calls every observer's OnSkinChanged with the resolved mode.
  void Notify();

  static constexpr int kPaletteSize = 15;
  const std::array<uint32_t, kPaletteSize>& Palette() const { return palette_; }
  uint32_t PaletteColor(int index) const;  // 0 for an index out of range
  void SetPalette(const std::array<uint32_t, kPaletteSize>& p) { palette_ = p; }

  // The system's light/dark query. The controller installs its own; until
  // then the desktop portal's color-scheme is read once.
  void SetSystemThemeQuery(std::function<bool()> query) { query_ = std::move(query); }
  bool IsSystemLightTheme() const;

 private:
  SkinManager();
  std::vector<CSkinObserver*> observers_;
  int mode_ = 1;
  std::array<uint32_t, kPaletteSize> palette_;
  std::function<bool()> query_;
  mutable std::optional<bool> portalLight_;
};

}  // namespace qv::kit
