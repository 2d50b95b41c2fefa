/*
 * Holds the process-wide theme state: the mode, the registered observers and the palette.
 * Observers join when constructed and leave when destroyed. Notify resolves the mode once and
 * passes it to each observer still registered. For "follow the system", an installed query is
 * asked each time; without one, the portal's answer is read once and cached.
 */
#include "platform/kit/skin_manager.h"

#include "platform/core/system_theme.h"

#include <algorithm>

namespace qv::kit {

CSkinObserver::CSkinObserver() { SkinManager::GetInstance().AddObserver(this); }
CSkinObserver::~CSkinObserver() { SkinManager::GetInstance().RemoveObserver(this); }

SkinManager& SkinManager::GetInstance() {
  // Never deleted, so an observer destroyed late in shutdown can still unregister.
  static SkinManager* m = new SkinManager;  // lives to the end of the process
  return *m;
}

SkinManager::SkinManager()
    : palette_{0xFF1F2838, 0xFF303948, 0xFF1F2838, 0xFFE4E5E7, 0xFFB6BABF, 0xFF8A8F97, 0xFF2E3947, 0xFF303948,
               0xFF303948, 0xFFE4E5E7, 0xFF747A83, 0xFFE0E0E0, 0xFFE0E0E0, 0xFF3F3F46, 0xFF3F3F46} {}

void SkinManager::AddObserver(CSkinObserver* o) {
  // Null and repeated pointers are ignored, so each observer is called at most once per Notify.
  if (o && std::find(observers_.begin(), observers_.end(), o) == observers_.end()) observers_.push_back(o);
}

void SkinManager::RemoveObserver(CSkinObserver* o) {
  observers_.erase(std::remove(observers_.begin(), observers_.end(), o), observers_.end());
}

int SkinManager::Resolve() const {
  // Values other than 2 (0, 1 or a hand-edited 5) pass through unchanged.
  if (mode_ != 2) return mode_;
  return IsSystemLightTheme() ? 1 : 0;
}

void SkinManager::Notify() {
  const int mode = Resolve();
  // An observer may close windows (and so unregister others) while it runs:
  // call only those still registered.
  const std::vector<CSkinObserver*> snapshot = observers_;
  for (CSkinObserver* o : snapshot)
    if (std::find(observers_.begin(), observers_.end(), o) != observers_.end()) o->OnSkinChanged(mode);
}

uint32_t SkinManager::PaletteColor(int index) const {
  return index >= 0 && index < kPaletteSize ? palette_[static_cast<size_t>(index)] : 0;
}

bool SkinManager::IsSystemLightTheme() const {
  if (query_) return query_();
  // Read only on the first call; later system changes go unseen unless a query is installed.
  if (!portalLight_) portalLight_ = qv::IsSystemLightTheme();
  return *portalLight_;
}

}  // namespace qv::kit
