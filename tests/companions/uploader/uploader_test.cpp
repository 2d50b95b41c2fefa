// The upload library against a signature-checking S3-compatible store on
// loopback: the right keys store the file, which is then read anonymously
// from its public address; a wrong secret gets 403; no keys, no upload; a
// store with a private CA is reached once the "ca_bundle" file names it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "base/curl_tls.h"
#include "companions/uploader/uploader.h"
#include "s3_test_server.h"

namespace qv {
namespace {

// Test credentials, made up for this loopback store only.
constexpr char kKeyId[] = "QVTESTKEYID00001";
constexpr char kSecret[] = "qv-test-secret-0123456789abcdef";

class UploaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    file = (std::filesystem::temp_directory_path() / ("qvup-" + std::to_string(getpid()) + ".ics")).string();
    std::ofstream(file, std::ios::binary) << body;
  }
  void TearDown() override { std::filesystem::remove(file); }

  UploaderSettings Settings(const std::string& secret) const {
    return UploaderSettings{kKeyId, secret, server.Endpoint(), "quorvane-ics"};
  }
  std::string Fetch(const std::string& path) {
    httplib::Client client("127.0.0.1", std::stoi(server.Endpoint().substr(server.Endpoint().rfind(':') + 1)));
    auto res = client.Get(path.c_str());
    return res && res->status == 200 ? res->body : std::string("<" + std::to_string(res ? res->status : -1) + ">");
  }

  const std::string folder = QUORVANE_BINARY_DIR "/bin";
  const std::string body = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nEND:VCALENDAR\r\n";
  std::string file;
  test::S3TestServer server{kKeyId, kSecret};
};

TEST_F(UploaderTest, SignedUploadIsReadableFromItsPublicAddress) {
  Uploader uploader(Settings(kSecret), folder);
  ASSERT_TRUE(uploader.InitUploader());
  EXPECT_EQ(uploader.UploadNow(file, "20261213120000-42.ics"), 0) << server.LastError();
  EXPECT_EQ(Fetch("/quorvane-ics/20261213120000-42.ics"), body);

  // The threaded form returns at once and lands the same way.
  uploader.UploadCalendar(file, "20261213120001-42.ics");
  for (int i = 0; i < 200 && server.ObjectCount() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  EXPECT_EQ(Fetch("/quorvane-ics/20261213120001-42.ics"), body);

  uploader.ReleaseUploader();
  EXPECT_FALSE(uploader.IsInitialised());
  EXPECT_EQ(uploader.UploadNow(file, "after-release.ics"), -1);
}

TEST_F(UploaderTest, WrongSecretIsRefused) {
  Uploader uploader(Settings("qv-test-secret-0123456789abcdeX"), folder);
  ASSERT_TRUE(uploader.InitUploader());
  EXPECT_EQ(uploader.UploadNow(file, "x.ics"), 403);
  EXPECT_EQ(server.LastError(), "signature mismatch");
  EXPECT_EQ(server.ObjectCount(), 0u);
  EXPECT_EQ(uploader.UploadNow(file + ".missing", "y.ics"), -1);
}

TEST_F(UploaderTest, WithoutKeysOrLibraryItStaysUninitialised) {
  Uploader noKey(UploaderSettings{"", "", server.Endpoint(), "quorvane-ics"}, folder);
  EXPECT_FALSE(noKey.InitUploader());
  noKey.UploadCalendar(file, "z.ics");  // skipped
  Uploader noLibrary(Settings(kSecret), "/nonexistent");
  EXPECT_FALSE(noLibrary.InitUploader());
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(server.ObjectCount(), 0u);
}

// The library keeps its own copy of the TLS settings: the program's extra CA
// file has to reach it, or a self-hosted store with a private CA is refused.
TEST_F(UploaderTest, TheExtraCaFileReachesTheLibrary) {
  const std::string dir = testing::TempDir() + "qvup-tls-" + std::to_string(getpid());
  std::filesystem::create_directories(dir);
  const std::string cert = dir + "/ca.pem", key = dir + "/key.pem";
  const std::string make =
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 "
      "-subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout " +
      key + " -out " + cert + " >/dev/null 2>&1";
  if (std::system(make.c_str()) != 0) GTEST_SKIP() << "openssl cannot make a test certificate";
  unsetenv("QUORVANE_CA_BUNDLE");
  {
    test::S3TestServer store{kKeyId, kSecret, cert, key};
    Uploader uploader(UploaderSettings{kKeyId, kSecret, store.Endpoint(), "quorvane-ics"}, folder);
    ASSERT_TRUE(uploader.InitUploader());
    EXPECT_EQ(uploader.UploadNow(file, "untrusted.ics"), -1) << "an unknown issuer is refused";
    EXPECT_EQ(store.ObjectCount(), 0u);
    SetExtraCaBundle(cert);
    EXPECT_EQ(uploader.UploadNow(file, "trusted.ics"), 0) << store.LastError();
    EXPECT_EQ(store.ObjectCount(), 1u);
    SetExtraCaBundle("");
    EXPECT_EQ(uploader.UploadNow(file, "again.ics"), -1) << "the setting is read for each upload";
  }
  std::filesystem::remove_all(dir);
}

TEST(UploaderSettingsTest, VariablesWin) {
  setenv("QUORVANE_UPLOAD_KEY_ID", "K", 1);
  setenv("QUORVANE_UPLOAD_SECRET", "S", 1);
  setenv("QUORVANE_UPLOAD_ENDPOINT", "http://127.0.0.1:9", 1);
  setenv("QUORVANE_UPLOAD_BUCKET", "b", 1);
  const UploaderSettings s = ResolveUploaderSettings();
  EXPECT_EQ(s.keyId, "K");
  EXPECT_EQ(s.secret, "S");
  EXPECT_EQ(s.endpoint, "http://127.0.0.1:9");
  EXPECT_EQ(s.bucket, "b");
  for (const char* v :
       {"QUORVANE_UPLOAD_KEY_ID", "QUORVANE_UPLOAD_SECRET", "QUORVANE_UPLOAD_ENDPOINT", "QUORVANE_UPLOAD_BUCKET"})
    unsetenv(v);
}

}  // namespace
}  // namespace qv
