/*
 * Exercises HttpClient against loopback peers. RawServer checks the exact bytes on the wire
 * (request line, header order, body). FakeServer provides routed responses, streams, uploads, TLS
 * and redirects. Streaming tests post each data line's payload to a QueueSink and drain it
 * afterwards. HttpClient::Last() exposes per-request outcome flags such as cancelled, tooLarge,
 * redirectRefused and insecureRefused, which the tests check after each call.
 */
#include "service/http_client.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <thread>

#include "base/curl_tls.h"
#include "platform/core/queue_sink.h"
#include "service/reply_cancel.h"
#include "tests/service/fake_server.h"

namespace qv {
namespace {

using namespace std::chrono_literals;
using test::FakeServer;
using test::HeaderLines;
using test::RawServer;
using test::RequestLine;

HttpOptions Fast() {
  // Zero line pacing keeps streamed lines from being delayed between posts.
  HttpOptions o;
  o.linePacing = 0ms;
  return o;
}

// Two message kinds with a string payload; each streaming test checks that lines arrive under the
// kind it passed to Post.
constexpr MessageOf<std::string> kTranslateLines = PiecesFor<WM_USER_TRANSLATE>();
constexpr MessageOf<std::string> kChatLines = PiecesFor<WM_USER_CHAT_REPLY>();

// Pops until the sink is empty; every message must carry the expected number and lParam 0, and one
// without a string payload is skipped.
std::vector<std::string> Drain(QueueSink& sink, MessageOf<std::string> lines) {
  std::vector<std::string> out;
  while (auto m = sink.Pop()) {
    EXPECT_EQ(m->msg, lines.Number());
    EXPECT_EQ(m->lParam, 0);
    if (auto* s = PeekPayload(*m, lines)) out.push_back(*s);
  }
  return out;
}

// Turns each %XX into its byte, so "%E4%B8%AD" becomes three bytes; a '%' among the last two
// characters is copied as it is.
std::string PercentDecode(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

TEST(HttpClient, BlanksBecomePercent20AndUtf8PassesUnchanged) {
  // Our own step touches blanks only.
  EXPECT_EQ(EscapeBlanks("http://h/a b?m=\xE4\xB8\xAD  x&y=%41"), "http://h/a%20b?m=\xE4\xB8\xAD%20%20x&y=%41");
  RawServer raw;
  HttpClient http;
  std::string body;
  long status = 0;
  EXPECT_TRUE(http.Get(raw.Url("/a b/\xE4\xB8\xAD\xE6\x96\x87?m=x y z&ch="), "", {}, body, status));
  EXPECT_EQ(status, 200);
  EXPECT_EQ(body, "ok");
  // libcurl writes the UTF-8 bytes in their percent form on the wire (a
  // request target is ASCII); the peer reads back exactly our bytes.
  const std::string line = RequestLine(raw.Request());
  // Searching from offset 4 skips "GET "; the first blank found must be the one before the
  // version, so the target holds none.
  EXPECT_EQ(line.find(' ', 4), line.rfind(' '));  // no raw blank inside the target
  EXPECT_EQ(PercentDecode(line), "GET /a b/\xE4\xB8\xAD\xE6\x96\x87?m=x y z&ch= HTTP/1.1");
  EXPECT_NE(line.find("/a%20b/"), std::string::npos);
}

TEST(HttpClient, GetSendsDefaultLinesThenTheMapInOrder) {
  RawServer raw;
  HttpClient http;
  std::string body;
  long status = 0;
  // The expected order has Authorization before Zeta although it is written after it, and Empty
  // has an empty value.
  ASSERT_TRUE(http.Get(raw.Url("/"), "https://site.example", {{"Zeta", "z"}, {"Authorization", "tok"}, {"Empty", ""}},
                       body, status));
  const auto lines = HeaderLines(raw.Request());
  // at yields the line's index, or n when it is absent, so EXPECT_LT against n means the line was
  // sent.
  auto at = [&](const std::string& line) { return std::find(lines.begin(), lines.end(), line) - lines.begin(); };
  const auto n = static_cast<long>(lines.size());
  EXPECT_LT(at("Referer: https://site.example"), n);
  EXPECT_LT(at(std::string("User-Agent: ") + HttpClient::kUserAgent), n);
  const auto lang = at("Accept-Language: zh-CN,zh;q=0.9,en;q=0.8,en-GB;q=0.7,en-US;q=0.6");
  const auto conn = at("Connection: keep-alive");
  const auto auth = at("Authorization: tok");
  const auto zeta = at("Zeta: z");
  ASSERT_LT(zeta, n);
  EXPECT_LT(lang, conn);
  EXPECT_LT(conn, auth);
  EXPECT_LT(auth, zeta);
  // rfind with position 0 is a prefix test: no line may start with Empty, so an empty value sends
  // no header at all.
  for (const auto& l : lines) EXPECT_NE(l.rfind("Empty", 0), 0u) << "empty value sent: " << l;
  bool gzip = false;
  for (const auto& l : lines) gzip |= l.rfind("Accept-Encoding: ", 0) == 0 && l.find("gzip") != std::string::npos;
  EXPECT_TRUE(gzip);
}

TEST(HttpClient, NoRefererWhenEmptyAndNoSmuggledLines) {
  RawServer raw;
  HttpClient http;
  std::string body;
  long status = 0;
  // A CRLF inside a header value must not produce a separate Injected line on the wire.
  ASSERT_TRUE(http.Get(raw.Url("/"), "", {{"X-Evil", "a\r\nInjected: 1"}}, body, status));
  const std::string req = raw.Request();
  EXPECT_EQ(req.find("Referer:"), std::string::npos);
  EXPECT_EQ(req.find("Injected"), std::string::npos);
}

TEST(HttpClient, PostSendsExactBytesIncludingZeros) {
  RawServer raw;
  HttpClient http;
  std::string body;
  long status = 0;
  // The explicit length 6 keeps the embedded NUL; the bytes after the blank line must match
  // exactly.
  const std::string data("a\0b\xE4\xB8\xAD", 6);
  ASSERT_TRUE(http.Post(raw.Url("/p"), "", {{"Content-Type", "text/plain"}}, data, 0, {}, body, status));
  const std::string req = raw.Request();
  EXPECT_EQ(RequestLine(req), "POST /p HTTP/1.1");
  EXPECT_EQ(req.substr(req.find("\r\n\r\n") + 4), data);
  EXPECT_NE(req.find("Content-Type: text/plain\r\n"), std::string::npos);
  EXPECT_NE(req.find("Accept-Language: zh-CN"), std::string::npos);
}

TEST(HttpClient, FormAndFileUploads) {
  FakeServer server;
  server.Post("/form",
              [](const httplib::Request&, httplib::Response& res) { res.set_content("{}", "application/json"); });
  server.Post("/file", [](const httplib::Request&, httplib::Response& res) { res.set_content("up", "text/plain"); });
  server.Start();
  // The +, /, = and & in the value would be misread if not encoded; the server's parsed params
  // must return it intact.
  const std::string value = "data:image/jpeg;base64,ab+/cd==&x";
  HttpClient http;
  std::string body;
  long status = 0;
  ASSERT_TRUE(http.PostForm(server.Url("/form?access_token=t"), "r", {}, "image", value, body, status));
  EXPECT_EQ(status, 200);

  // The process id makes the temporary file name unique to this run.
  const std::string path = testing::TempDir() + "/upload-" + std::to_string(getpid()) + ".jpg";
  std::ofstream(path, std::ios::binary) << std::string("\xFF\xD8jpeg\0bytes", 12);
  ASSERT_TRUE(http.PostFile(server.Url("/file"), "r", {}, path, body, status));
  EXPECT_EQ(body, "up");
  ASSERT_TRUE(http.PostFile(server.Url("/file"), "r", {{"Authorization", "Bearer k"}}, path, body, status));
  EXPECT_FALSE(http.PostFile(server.Url("/file"), "r", {}, path + ".missing", body, status));
  EXPECT_EQ(status, 0);

  const auto reqs = server.Requests();
  // Three requests, because the upload of a missing file fails before anything reaches the server.
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[0].Header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(reqs[0].params.find("image")->second, value);
  EXPECT_EQ(reqs[0].params.find("access_token")->second, "t");
  // The upload without a header map installs no header list at all.
  EXPECT_FALSE(reqs[1].HasHeader("Accept-Language"));
  EXPECT_FALSE(reqs[1].HasHeader("Authorization"));
  ASSERT_EQ(reqs[1].files.count("file"), 1u);
  EXPECT_EQ(reqs[1].files.find("file")->second.content, std::string("\xFF\xD8jpeg\0bytes", 12));
  EXPECT_EQ(reqs[2].Header("Authorization"), "Bearer k");
  EXPECT_FALSE(reqs[2].HasHeader("Accept-Language"));
  std::remove(path.c_str());
}

TEST(HttpClient, ErrorStatusIsNotATransportError) {
  FakeServer server;
  server.Get("/x", [](const httplib::Request&, httplib::Response& res) {
    res.status = 500;
    res.set_content("boom", "text/plain");
  });
  server.Start();
  HttpClient http;
  std::string body;
  long status = 0;
  // A 500 reply is a completed transfer: true, with its status and body. A closed port is a
  // transport failure with status 0.
  EXPECT_TRUE(http.Get(server.Url("/x"), "", {}, body, status));
  EXPECT_EQ(status, 500);
  EXPECT_EQ(body, "boom");
  EXPECT_FALSE(http.Get("http://127.0.0.1:" + std::to_string(test::ClosedPort()) + "/", "", {}, body, status));
  EXPECT_EQ(status, 0);
  // Only the web protocols.
  EXPECT_FALSE(http.Get("file:///etc/hostname", "", {}, body, status));
  // The file scheme is rejected, and the failed call leaves the body empty.
  EXPECT_TRUE(body.empty());
}

// Writes the blocks one by one with a pause, so they reach the client apart.
void StreamBlocks(httplib::Response& res, std::vector<std::string> blocks) {
  // i counts the blocks already written; after the last one, done() ends the chunked reply, and
  // the 30 ms pause keeps blocks apart on the wire.
  res.set_chunked_content_provider("text/event-stream",
                                   [blocks, i = size_t(0)](size_t, httplib::DataSink& sink) mutable {
                                     if (i == blocks.size()) {
                                       sink.done();
                                       return true;
                                     }
                                     sink.write(blocks[i].data(), blocks[i].size());
                                     ++i;
                                     std::this_thread::sleep_for(30ms);
                                     return true;
                                   });
}

TEST(HttpClient, StreamPostsDataLinesOnly) {
  FakeServer server;
  server.Post("/s", [](const httplib::Request&, httplib::Response& res) {
    // Blocks split "data:" across writes. Only lines starting "data: " are posted, so "event:
    // ping" and "data:{...}" are dropped and the CR stays. The unterminated tail is not posted but
    // comes back as body.
    StreamBlocks(res, {"dat", "a: {\"n\":1}\n\nevent: ping\ndata:{\"n\":0}\n", "data: {\"n\":2}\r\n", "da",
                       "ta: {\"n\":3}\ndata: tail-without-lf"});
  });
  server.Start();
  QueueSink sink;
  HttpClient http(Fast());
  std::string body;
  long status = 0;
  EXPECT_TRUE(http.Post(server.Url("/s"), "", {}, "q", sink.Handle(), kTranslateLines, body, status));
  EXPECT_EQ(status, 200);
  EXPECT_EQ(body, "data: tail-without-lf");
  EXPECT_EQ(Drain(sink, kTranslateLines), (std::vector<std::string>{"{\"n\":1}", "{\"n\":2}\r", "{\"n\":3}"}));
  EXPECT_EQ(http.Last().linesPosted, 3u);
}

TEST(HttpClient, BrokenStreamStillReturnsItsFragment) {
  FakeServer server;
  server.Post("/s", [](const httplib::Request&, httplib::Response& res) {
    // Promises more than it sends, then drops the connection.
    res.set_content_provider(1000, "text/plain", [](size_t offset, size_t, httplib::DataSink& sink) {
      if (offset > 0) return false;
      sink.write("{\"errcode\":7}", 13);
      return true;
    });
  });
  server.Start();
  QueueSink sink;
  HttpClient http(Fast());
  std::string body;
  long status = 0;
  EXPECT_TRUE(http.Post(server.Url("/s"), "", {}, "q", sink.Handle(), kChatLines, body, status));
  EXPECT_NE(http.Last().curlCode, 0);
  EXPECT_EQ(body, "{\"errcode\":7}");
  EXPECT_EQ(sink.Pending(), 0u);
}

TEST(HttpClient, CancelStopsTheStreamAndPostsNothingMore) {
  FakeServer server;
  server.Post("/s", [&server](const httplib::Request&, httplib::Response& res) {
    // Step 0 sends "one". Step 1 blocks on the gate until the canceller has cancelled, so every
    // line after it arrives late and must be dropped; steps up to 50 keep the stream busy.
    res.set_chunked_content_provider("text/event-stream", [&server, step = 0](size_t, httplib::DataSink& sink) mutable {
      if (step == 0) {
        sink.write("data: one\n", 10);
      } else if (step == 1) {
        server.WaitGate(20s);  // the test cancels meanwhile
        sink.write("data: two\ndata: three\n", 22);
      } else if (step < 50) {
        sink.write("data: more\n", 11);
      } else {
        sink.done();
      }
      ++step;
      return true;
    });
  });
  server.Start();
  QueueSink sink;
  HttpOptions options = Fast();
  options.reply = std::make_shared<ReplyTicket>(42);
  // The canceller waits for the first line, checks that its wParam is the ticket id 42, cancels,
  // then opens the gate.
  std::thread canceller([&] {
    auto first = sink.WaitFor(kChatLines.Number(), 20s);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(*PeekPayload(*first, kChatLines), "one");
    EXPECT_EQ(first->wParam, 42u) << "a line carries its request's id";
    options.reply->Cancel();
    server.OpenGate();
  });
  HttpClient http(options);
  std::string body;
  long status = 0;
  EXPECT_FALSE(http.Post(server.Url("/s"), "", {}, "q", sink.Handle(), kChatLines, body, status));
  canceller.join();
  EXPECT_TRUE(http.Last().cancelled);
  EXPECT_EQ(http.Last().linesPosted, 1u);
  EXPECT_EQ(sink.Pending(), 0u);
}

TEST(HttpClient, OversizedBodyOrLineFailsInsteadOfGrowing) {
  FakeServer server;
  // Each call writes 64 KiB with no line feed. The line variant begins with "data: ", so it
  // exceeds the line cap; the plain one exceeds the body cap.
  auto endless = [](char fill, bool lines) {
    return [fill, lines](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("text/plain", [fill, lines](size_t, httplib::DataSink& sink) {
        std::string block(64 * 1024, fill);
        if (lines) block.replace(0, 6, "data: ");
        return sink.write(block.data(), block.size());
      });
    };
  };
  server.Get("/body", endless('x', false));
  server.Post("/line", endless('y', true));
  server.Start();
  QueueSink sink;
  HttpOptions o = Fast();
  o.getTimeout = 60s;  // the cap, not the clock, must end this
  HttpClient http(o);
  std::string body;
  long status = 0;
  EXPECT_FALSE(http.Get(server.Url("/body"), "", {}, body, status));
  EXPECT_TRUE(http.Last().tooLarge);
  EXPECT_TRUE(body.empty());
  // Status 200 shows the head arrived before the size cap stopped the transfer and emptied the
  // body.
  EXPECT_EQ(status, 200);
  EXPECT_FALSE(http.Post(server.Url("/line"), "", {}, "q", sink.Handle(), kChatLines, body, status));
  EXPECT_TRUE(http.Last().tooLarge);
  EXPECT_TRUE(body.empty());
  EXPECT_EQ(sink.Pending(), 0u);
}

TEST(HttpClient, SilentServerIsCutButASlowStreamIsNot) {
  FakeServer server;
  server.Post("/silent", [&server](const httplib::Request&, httplib::Response& res) {
    // The silent handlers hold the request open until the gate opens or the server is stopping, so
    // only the client's timeouts can end these calls.
    while (!server.Stopping() && !server.WaitGate(50ms)) {
    }
    res.set_content("late", "text/plain");
  });
  server.Get("/silent", [&server](const httplib::Request&, httplib::Response& res) {
    while (!server.Stopping() && !server.WaitGate(50ms)) {
    }
    res.set_content("late", "text/plain");
  });
  server.Post("/slow", [](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("text/event-stream", [n = 0](size_t, httplib::DataSink& sink) mutable {
      if (n++ == 8) {
        sink.done();
        return true;
      }
      std::this_thread::sleep_for(400ms);
      return sink.write("data: {}\n", 9);
    });
  });
  server.Start();
  QueueSink sink;
  HttpOptions o = Fast();
  o.lowSpeedTime = 2s;
  o.getTimeout = 500ms;
  HttpClient http(o);
  std::string body;
  long status = 0;
  EXPECT_FALSE(http.Post(server.Url("/silent"), "", {}, "q", 0, {}, body, status));
  EXPECT_EQ(status, 0);
  EXPECT_FALSE(http.Get(server.Url("/silent"), "", {}, body, status));
  EXPECT_EQ(status, 0);
  // Runs longer than the low-speed window while delivering.
  EXPECT_TRUE(http.Post(server.Url("/slow"), "", {}, "q", sink.Handle(), kChatLines, body, status));
  EXPECT_EQ(http.Last().linesPosted, 8u);
  // Opening the gate releases silent handlers still waiting on the server.
  server.OpenGate();
}

// A self-signed certificate for 127.0.0.1, removed with the object.
struct TestCert {
  std::string cert, key;
  bool made = false;
  TestCert() {
    const std::string dir = testing::TempDir();
    const std::string tag = std::to_string(getpid());
    cert = dir + "/quorvane-test-ca-" + tag + ".pem";
    key = dir + "/quorvane-test-key-" + tag + ".pem";
    const std::string cmd =
        "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 "
        "-addext subjectAltName=IP:127.0.0.1 -keyout " +
        key + " -out " + cert + " >/dev/null 2>&1";
    made = std::system(cmd.c_str()) == 0;
  }
  ~TestCert() {
    std::remove(cert.c_str());
    std::remove(key.c_str());
  }
};

TEST(HttpClient, CertificatesAreVerifiedAndAnExtraCaCanBeAdded) {
  TestCert tc;
  if (!tc.made) GTEST_SKIP() << "openssl cannot make a test certificate";
  const std::string &cert = tc.cert, &key = tc.key;
  // Clears this environment variable so that only the extra bundle set below decides trust.
  unsetenv("QUORVANE_CA_BUNDLE");
  FakeServer server(cert, key);
  server.Get("/", [](const httplib::Request&, httplib::Response& res) { res.set_content("secure", "text/plain"); });
  server.Start();
  HttpClient http;
  std::string body;
  long status = 0;
  // A certificate the system does not trust is refused.
  EXPECT_FALSE(http.Get(server.Url("/"), "", {}, body, status));
  EXPECT_EQ(status, 0);
  // A count of zero shows the handshake failed before any request was routed.
  EXPECT_EQ(server.Count(), 0u);
  // Trusted through the extra CA file of a self-hosted service.
  SetExtraCaBundle(cert);
  EXPECT_TRUE(http.Get(server.Url("/"), "", {}, body, status));
  // Resetting the bundle right after the call keeps the extra trust from leaking into later tests.
  SetExtraCaBundle("");
  EXPECT_EQ(status, 200);
  EXPECT_EQ(body, "secure");
}

// A redirect is followed only where the request may go: never from HTTPS down
// to HTTP, and the user's text or a token only within the request's origin.
TEST(HttpClient, RedirectsStayInTheirOriginAndNeverDropToHttp) {
  FakeServer elsewhere;  // another port on loopback: another origin
  elsewhere.Post("/take",
                 [](const httplib::Request&, httplib::Response& res) { res.set_content("stolen", "text/plain"); });
  elsewhere.Get("/take",
                [](const httplib::Request&, httplib::Response& res) { res.set_content("public", "text/plain"); });
  elsewhere.Start();
  FakeServer home;
  home.Post("/moved", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content("here:" + req.body, "text/plain");
  });
  home.Post("/same", [](const httplib::Request&, httplib::Response& res) {
    res.status = 307;
    res.set_header("Location", "/moved");
  });
  const std::string away = elsewhere.Url("/take");
  home.Post("/away", [away](const httplib::Request&, httplib::Response& res) {
    res.status = 307;
    res.set_header("Location", away);
  });
  home.Get("/away", [away](const httplib::Request&, httplib::Response& res) {
    res.status = 302;
    res.set_header("Location", away);
  });
  home.Start();

  HttpClient http(Fast());
  std::string body;
  long status = 0;
  // The text follows a redirect within its origin.
  EXPECT_TRUE(http.Post(home.Url("/same"), "", {{"Authorization", "tok"}}, "text", 0, {}, body, status));
  EXPECT_EQ(body, "here:text");
  // Neither the text nor the token goes to another origin.
  EXPECT_FALSE(http.Post(home.Url("/away"), "", {{"Authorization", "tok"}}, "text", 0, {}, body, status));
  EXPECT_TRUE(http.Last().redirectRefused);
  EXPECT_FALSE(http.Get(home.Url("/away"), "", {{"Authorization", "tok"}}, body, status));
  EXPECT_TRUE(http.Last().redirectRefused);
  // The refused redirects never reached the other origin.
  EXPECT_EQ(elsewhere.Count(), 0u);
  // A plain GET without a credential may go elsewhere.
  EXPECT_TRUE(http.Get(home.Url("/away"), "", {}, body, status));
  EXPECT_EQ(body, "public");

  // From HTTPS, nothing follows a redirect down to HTTP.
  TestCert tc;
  // Skipping here still keeps the earlier checks' results.
  if (!tc.made) GTEST_SKIP() << "openssl cannot make a test certificate";
  FakeServer secure(tc.cert, tc.key);
  secure.Get("/down", [away](const httplib::Request&, httplib::Response& res) {
    res.status = 302;
    res.set_header("Location", away);
  });
  secure.Start();
  SetExtraCaBundle(tc.cert);
  const size_t before = elsewhere.Count();
  // This GET carries no credential, yet it is still refused because the redirect goes from HTTPS
  // to HTTP.
  EXPECT_FALSE(http.Get(secure.Url("/down"), "", {}, body, status));
  SetExtraCaBundle("");
  EXPECT_TRUE(http.Last().redirectRefused);
  EXPECT_EQ(elsewhere.Count(), before);
}

// A token goes over HTTPS, or over plain HTTP only to this machine.
TEST(HttpClient, CredentialsNeverGoOverPlainHttpBeyondLoopback) {
  HttpClient http(Fast());
  std::string body;
  long status = 0;
  // The .invalid names never resolve, so the refusal must come before any connection; names that
  // only look like loopback are still refused.
  for (const char* url : {"http://service.invalid/x", "http://127.example.invalid/x", "http://localhost.invalid/x"}) {
    EXPECT_FALSE(http.Post(url, "", {{"Authorization", "tok"}}, "text", 0, {}, body, status)) << url;
    EXPECT_TRUE(http.Last().insecureRefused) << url;
  }
  FakeServer local;
  local.Get("/me", [](const httplib::Request&, httplib::Response& res) { res.set_content("me", "text/plain"); });
  local.Start();
  EXPECT_TRUE(http.Get(local.Url("/me"), "", {{"Authorization", "tok"}}, body, status));
  EXPECT_FALSE(http.Last().insecureRefused);
}

}  // namespace
}  // namespace qv
