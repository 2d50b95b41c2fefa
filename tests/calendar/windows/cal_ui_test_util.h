/*
 * Gives the calendar window tests one fixture and one fake set of window links. CalendarUiTest
 * loads the skin, installs the fake desktop with a single monitor, registers mainSink as the
 * configuration's main window and starts in theme mode 0. Recorder::Links builds a
 * CalendarWindowLinks in which every outgoing call lands in one of the Recorder's vectors. The
 * queries answer from the Recorder's fields, so a test can change notice, syncWindow, persistent
 * or programPath after building the links. BindAccount writes a bound CalDAV account into the
 * fixture's own ConfigManager so that a window opened afterwards finds it.
 */
#pragma once
// Shared pieces of the calendar windows' tests: the real skin, the fake
// desktop, a configuration of their own and recording links.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/config_manager.h"
#include "calendar/windows/calendar_links.h"
#include "platform/core/queue_sink.h"
#include "platform/fake/fake_desktop.h"
#include "platform/kit/skin.h"
#include "platform/kit/skin_manager.h"
#include "tests/ui/ui_test_util.h"

namespace qv::cal::test {

using ui::test::Pump;

// What the windows asked of the rest of the program.
struct Recorder {
  std::vector<int> openedAccounts;
  std::vector<int> outlookSignIns;
  std::vector<std::unique_ptr<CalDavRequest>> requests;
  std::vector<CalDavAccount> discoveries;
  std::vector<std::pair<std::string, CalEvent>> outlookEvents;
  std::vector<std::string> opened;
  std::vector<std::pair<std::string, std::vector<std::string>>> started;
  std::optional<std::string> programPath;
  std::u16string notice = u"通知";
  WindowHandle syncWindow = 0;
  bool persistent = true;

  // Every lambda captures this, so the Recorder must outlive the links it returns; the fixture
  // keeps rec as a member for that reason.
  CalendarWindowLinks Links() {
    CalendarWindowLinks l;
    l.openCalendarAccount = [this](int id) { openedAccounts.push_back(id); };
    l.openOutlookSignIn = [this](int id) { outlookSignIns.push_back(id); };
    l.postCalDav = [this](std::unique_ptr<CalDavRequest> r) { requests.push_back(std::move(r)); };
    l.startDiscovery = [this](const CalDavAccount& a) { discoveries.push_back(a); };
    l.createOutlookEvent = [this](int, const std::string& cal, const CalEvent& e, WindowHandle) {
      outlookEvents.emplace_back(cal, e);
    };
    // The query links read the field each time they are called rather than copying its value now,
    // so later changes reach windows that are already open.
    l.noticeText = [this] { return notice; };
    l.syncWindow = [this] { return syncWindow; };
    l.secretsPersistent = [this] { return persistent; };
    // shellOpen and startProgram only record their arguments and always report success.
    l.shellOpen = [this](const std::string& t) {
      opened.push_back(t);
      return true;
    };
    l.startProgram = [this](const std::string& p, const std::vector<std::string>& a) {
      started.emplace_back(p, a);
      return true;
    };
    l.calendarProgramPath = [this] { return programPath; };
    return l;
  }
};

class CalendarUiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // An ASSERT in SetUp stops the test before its body runs if the skin archive cannot be loaded.
    ASSERT_TRUE(kit::LoadSkinArchive());
    desktop.Install();
    desktop.SetMonitors({MonitorInfo{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 96, true, "A"}});
    config.SetMainWindow(mainSink.Handle());
    // Mode 0 is the dark theme; ThemeColours treats only mode 1 as light.
    kit::SkinManager::GetInstance().SetThemeMode(0);
  }
  // Pump runs once more after each test, before the fixture's members are destroyed.
  void TearDown() override { Pump(); }

  // A bound CalDAV account with two calendars, the second one current.
  CalDavAccount BindAccount(int id, const std::string& host = "https://dav.example.org") {
    CalDavAccount a;
    config.GetCalDavAccount(id, a);
    a.host = host;
    a.username = "alice";
    a.password = "secret";
    a.children = {{u"工作", "/alice/work/", "1"}, {u"家庭", "/alice/home/", "2"}};
    a.cur_href = "/alice/home/";
    config.UpdateCalDavAccount(id, a);
    return a;
  }

  FakeDesktop desktop;
  QueueSink mainSink;
  ConfigManager config;
  Recorder rec;
};

}  // namespace qv::cal::test
