#pragma once
// Calendar account records, as kept in the configuration file ("caldav_list").
#include <cstdint>
#include <string>
#include <vector>

namespace qv {

struct CalDavCalendar {
  std::u16string name;  // display name
  std::string href;     // collection path (Outlook: calendar id)
  std::string ctag;     // collection tag (Outlook: change key)
  bool operator==(const CalDavCalendar&) const = default;
};

struct CalDavAccount {
  int32_t id = 0;  // 1 is the Outlook account
  std::u16string name;
  std::string host;  // scheme and authority, no trailing slash
  std::string path;  // where discovery starts
  std::string username;
  std::string password;
  std::string principal;
  std::string home_set;
  std::string cur_href;  // calendar that events are written to
  std::vector<CalDavCalendar> children;
  bool operator==(const CalDavAccount&) const = default;
};

}  // namespace qv
