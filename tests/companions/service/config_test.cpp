// Configuration, and the real executable as the README's run command starts it.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "base/json.h"
#include "base/utf.h"
#include "companions/service/server.h"
#include "service/service_messages.h"
#include "tests/companions/service/service_fixture.h"

namespace qv::svc::test {
namespace {

// ParseListen takes host:port, with an IPv6 host in brackets and a port from 1 to 65535. An
// unbracketed IPv6 address, a missing host, a missing port and trailing garbage are all refused.
TEST(ServiceConfigTest, ListenAddresses) {
  struct Case {
    const char* text;
    bool ok;
    const char* host;
    int port;
  } cases[] = {
      {"127.0.0.1:8080", true, "127.0.0.1", 8080},
      {"[::1]:9", true, "::1", 9},
      {"localhost:65535", true, "localhost", 65535},
      {"127.0.0.1", false, "", 0},
      {"127.0.0.1:0", false, "", 0},
      {"127.0.0.1:65536", false, "", 0},
      {":80", false, "", 0},
      {"::1:80", false, "", 0},
      {"127.0.0.1:8x", false, "", 0},
      {"[::1]80", false, "", 0},
  };
  for (const auto& c : cases) {
    // The sentinels show whether ParseListen writes anything; on failure the host must keep its
    // old value.
    std::string host = "unchanged";
    int port = -1;
    EXPECT_EQ(ParseListen(c.text, host, port), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(host, c.host);
      EXPECT_EQ(port, c.port);
    } else {
      EXPECT_EQ(host, "unchanged") << c.text;
    }
  }
}

class ConfigFileTest : public ServiceFixture {
 protected:
  std::string Write(const std::string& name, const std::string& text) {
    const auto path = dir_ / name;
    // The unnamed stream is closed at the end of this statement, so the file is complete before
    // anything reads it.
    std::ofstream(path) << text;
    return path.string();
  }
};

TEST_F(ConfigFileTest, FileEnvironmentAndSavedUpstreams) {
  ServiceConfig c;
  std::string error;
  const std::string path = Write("service.json", R"({"listen":"127.0.0.1:9000","threads":8,
    "upstreams":[{"name":"a","url":"http://a/v1","model":"ma"},{"name":"b","url":"http://b/v1","model":"mb"}],
    "accounts":{"token_lifetime_days":2,"max_failed_sign_ins":9},"speech":{"url":"http://s/v1"}})");
  ASSERT_TRUE(LoadConfig(path, c, error)) << error;
  // The port comes from the "listen" string, not from a field of its own.
  EXPECT_EQ(c.port, 9000);
  EXPECT_EQ(c.threads, 8);
  ASSERT_EQ(c.upstreams.size(), 2u);
  EXPECT_EQ(c.tokenLifetimeDays, 2);
  EXPECT_EQ(c.maxFailedSignIns, 9);
  EXPECT_EQ(c.speechUrl, "http://s/v1");

  // The variables are removed straight after use so that later tests in the process do not see
  // them.
  setenv("QUORVANE_LLM_MODEL", "override", 1);
  setenv("QUORVANE_LLM_KEY", "sk-env", 1);
  ApplySecretsAndEnvironment(c, nullptr);
  unsetenv("QUORVANE_LLM_MODEL");
  unsetenv("QUORVANE_LLM_KEY");
  // Environment overrides reach only the first upstream; the second keeps its model from the file.
  EXPECT_EQ(c.upstreams[0].model, "override") << "the default upstream is the first";
  EXPECT_EQ(c.upstreams[0].key, "sk-env");
  EXPECT_EQ(c.upstreams[1].model, "mb");

  // Saving an upstream keeps the rest of the file, replaces by name, and
  // never writes a key.
  ASSERT_TRUE(SaveUpstream(path, {"b", "http://b2/v1", "mb2", "sk-secret"}, error)) << error;
  ASSERT_TRUE(SaveUpstream(path, {"c", "http://c/v1", "mc", ""}, error)) << error;
  std::ifstream f(path);
  const std::string saved((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  EXPECT_EQ(saved.find("sk-secret"), std::string::npos);
  ServiceConfig again;
  ASSERT_TRUE(LoadConfig(path, again, error)) << error;
  ASSERT_EQ(again.upstreams.size(), 3u);
  // The upstream named b is replaced where it was, and c is added after it, so the order of the
  // file is kept.
  EXPECT_EQ(again.upstreams[1].url, "http://b2/v1");
  EXPECT_EQ(again.upstreams[2].name, "c");
  // Keys the upstream save does not touch, such as threads, survive it.
  EXPECT_EQ(again.threads, 8);

  // Each bad file is refused with a message: a top-level array, an unparsable listen address, an
  // upstream with no url or model, and cut-off JSON.
  for (const char* bad : {"[1]", "{\"listen\":\"nowhere\"}", "{\"upstreams\":[{\"name\":\"x\"}]}", "{"}) {
    ServiceConfig d;
    error.clear();
    EXPECT_FALSE(LoadConfig(Write("bad.json", bad), d, error)) << bad;
    EXPECT_FALSE(error.empty());
  }
  ServiceConfig missing;
  EXPECT_TRUE(LoadConfig((dir_ / "none.json").string(), missing, error)) << "a missing file gives the defaults";
  EXPECT_EQ(missing.port, kDefaultPort);
}

TEST_F(ConfigFileTest, AUserPromptFileOverridesMemberByMember) {
  std::string error;
  // The user file sets only the version and the translate prompt; {now} in it is filled from the
  // prompt's third argument.
  const Prompts p = LoadPrompts(Write("prompts.json", R"({"version":7,"actions":{"translate":"T {now}"}})"), error);
  EXPECT_TRUE(error.empty()) << error;
  EXPECT_EQ(p.version, 7);
  EXPECT_EQ(p.SystemPrompt(Action::kTranslate, "", "NOW", ""), "T NOW");
  EXPECT_NE(p.SystemPrompt(Action::kExplain, "", "", "").find("解释"), std::string::npos) << "the rest stays";
  EXPECT_FALSE(p.library.empty());
  // Broken JSON reports an error, which LoadPrompts writes into its error argument.
  LoadPrompts(Write("broken.json", "{"), error);
  EXPECT_FALSE(error.empty());
}

// A wildcard address with no TLS configured is refused at Bind, with a message that names TLS.
TEST_F(ConfigFileTest, AnAddressOffLoopbackNeedsTls) {
  ServiceConfig c;
  c.host = "0.0.0.0";
  c.port = 0;
  std::string error, promptError;
  Server server(c, LoadPrompts("", promptError), OpenSqliteAccountStore((dir_ / "a.sqlite").string(), error));
  EXPECT_FALSE(server.Bind(error));
  EXPECT_NE(error.find("tls"), std::string::npos) << error;
}

// The executable with the environment overrides, as a user starts it, and
// the program's client against it.
TEST_F(ConfigFileTest, TheExecutableServesWithTheEnvironmentsModel) {
  // The fake upstream answers with the model name it was sent, so the streamed text shows which
  // model the service picked.
  upstream_.Post("/v1/chat/completions", [](const httplib::Request& req, httplib::Response& res) {
    const Json doc = Json::parse(req.body);
    res.set_content(UpstreamChunk("model " + doc["model"].get<std::string>()), "text/event-stream");
  });
  upstream_.Start();
  // A free port (an httplib server that never ran would keep its socket
  // listening and share the port).
  const int port = qv::test::ClosedPort();
  const std::string listen = "127.0.0.1:" + std::to_string(port);
  const std::string config = (dir_ / "service.json").string(), data = (dir_ / "data").string();
  // posix_spawn, not fork: the test process has threads, and a forked child
  // may only call async-signal-safe functions before exec.
  std::vector<std::string> env;
  // The child gets the parent's whole environment, plus the two overrides.
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  env.push_back("QUORVANE_LLM_URL=" + upstream_.Url("/v1"));
  env.push_back("QUORVANE_LLM_MODEL=env-model");
  std::vector<char*> envp;
  // The argv and envp arrays end in a null pointer and point into strings that stay alive until
  // posix_spawn returns.
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  const std::string exe = QUORVANE_BINARY_DIR "/bin/quorvane-service";
  std::vector<std::string> args = {exe, "--listen", listen, "--config", config, "--data", data};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv.data(), envp.data()), 0);
  httplib::Client cli("127.0.0.1", port);
  std::string signup;
  // The signup is retried every 50 ms, up to 100 times or about five seconds, until the new
  // process answers.
  for (int i = 0; i < 100 && signup.empty(); ++i) {
    std::this_thread::sleep_for(50ms);
    if (auto r = cli.Post("/1.0/user/signup/email", R"({"email":"e@example.com","password":"e2e-pass"})",
                          "application/json"))
      signup = r->body;
  }
  ASSERT_FALSE(signup.empty()) << "the service did not come up";
  // The token is inside the envelope's "out" string, so it takes two parses to reach it.
  const std::string token = Json::parse(Json::parse(signup)["out"].get<std::string>())["token"];
  // The --data argument decides where the account database is created.
  EXPECT_TRUE(std::filesystem::exists(dir_ / "data" / "accounts.sqlite"));

  token_ = token;
  ServiceHooks h;
  h.loginToken = [this] { return token_; };
  h.reportStat = [](int) {};
  h.channel = [] { return 0; };
  h.enableStream = [] { return true; };
  // The hooks give the program's client the new token and fixed answers for the rest.
  client_.SetHooks(std::move(h));
  client_.SetMainWindow(sink_.Handle());
  client_.SetAddresses({"http://" + listen + "/1.0", "https://site.example", "http://" + listen + "/server_api"});
  client_.RequestTranslation(u"hello");
  const auto all = Settle();
  // "model env-model" proves that the environment's model reached the upstream through the
  // service.
  EXPECT_EQ(StreamedText(all), u"model env-model");

  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
  // SIGTERM must end the process with exit status 0, not kill it by the signal.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "SIGTERM ends it cleanly";
}

}  // namespace
}  // namespace qv::svc::test
