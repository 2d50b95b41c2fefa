#pragma once
// One calendar account of the configuration and its calendar collections.
// For the Outlook account (id 1) the connection fields carry its OAuth state:
// username = access token, password = refresh token, home_set = authorization
// code; children hold Graph calendars (href = calendar id, ctag = change key).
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
  int id = 0;           // account kind and identity; 1 is Outlook
  std::u16string name;  // provider's display name
  std::string host;     // base URL with scheme, no trailing slash
  std::string path;     // where discovery starts
  std::string username;
  std::string password;
  std::string principal;  // stored and reloaded unchanged
  std::string home_set;
  std::string cur_href;  // calendar that events are written to
  std::vector<CalDavCalendar> children;
  bool operator==(const CalDavAccount&) const = default;
};

}  // namespace qv
