#include "account/device_id.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <regex>

#include "account/device_id_testing.h"
#include "platform/core/kvstore.h"
#include "platform/core/core_testing.h"
#include "platform/core/paths.h"
#include "platform/fake/fake_system.h"

namespace qv {
namespace {

namespace fs = std::filesystem;

class DeviceIdTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("qv-devid-" + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "data");
    setenv("XDG_DATA_HOME", (dir_ / "data").c_str(), 1);
    ResetPathCacheForTests();
    src_.processorSignature = "SIG";
    src_.processorId = "PROCID";
    UseDeviceSourcesForTesting(&src_);
  }
  void TearDown() override {
    UseDeviceSourcesForTesting(nullptr);
    fs::remove_all(dir_);
  }
  fs::path dir_;
  FakeDeviceSources src_;
};

TEST(Md5Test, KnownDigests) {
  EXPECT_EQ(Md5Hex(""), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(Md5Hex("abc"), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(Md5Hex("message digest"), "f96b697d7cb7938d525a2f31aaf161d0");
  EXPECT_EQ(Md5Hex("12345678901234567890123456789012345678901234567890123456789012345678901234567890"),
            "57edf4a22be3c955ac49da2e2107b67a");
  // Lengths where the padding fills a block exactly or spills into another.
  EXPECT_EQ(Md5Hex(std::string(55, 'a')), "ef1772b6dff9a122358552954ad0df65");
  EXPECT_EQ(Md5Hex(std::string(56, 'a')), "3b0c8ac703f828b04c6c197006d17218");
  EXPECT_EQ(Md5Hex(std::string(64, 'a')), "014842d480b571495a4a0363793f7367");
}

TEST_F(DeviceIdTest, SourcesAreConsultedInOrder) {
  // Nothing readable: the processor id stands in.
  EXPECT_EQ(HardwareIdentity(src_), "PROCID");
  // Disk serials: the first non-empty one.
  src_.diskSerials = {"", "WD-123", "VIRT9"};
  EXPECT_EQ(HardwareIdentity(src_), "WD-123");
  // Placeholder UUIDs fall through to the disks; a real one wins, upper case.
  for (const char* placeholder : {"ffffffff-ffff-ffff-ffff-ffffffffffff", "00000000-0000-0000-0000-000000000000",
                                  "03000200-0400-0500-0006-000700080009"}) {
    src_.productUuid = placeholder;
    EXPECT_EQ(HardwareIdentity(src_), "WD-123") << placeholder;
  }
  src_.productUuid = "4c4c4544-0042-3510-8052-b4c04f4e3332";
  EXPECT_EQ(HardwareIdentity(src_), "4C4C4544-0042-3510-8052-B4C04F4E3332");
}

// A normal user reads neither the product UUID nor (on SATA, SCSI and USB
// disks) a serial: the machine id, keyed to the program, comes before the
// processor id every machine with that processor shares.
TEST_F(DeviceIdTest, MachineIdKeyedToTheProgramComesBeforeTheProcessor) {
  for (const char* unusable : {"", "uninitialized\n", "00000000000000000000000000000000\n",
                               "0123456789abcdef0123456789abcdeX\n", "0123456789abcdef\n"}) {
    src_.machineId = unusable;
    EXPECT_EQ(HardwareIdentity(src_), "PROCID") << unusable;
  }
  // HMAC-SHA256 of the program's id under the machine id, as a version 4 UUID.
  const std::string expected = "1e6d3015b420432da49727256f58e118";
  src_.machineId = "0123456789abcdef0123456789abcdef\n";
  EXPECT_EQ(HardwareIdentity(src_), expected);
  src_.machineId = "0123456789ABCDEF0123456789ABCDEF";
  EXPECT_EQ(HardwareIdentity(src_), expected);
  src_.diskSerials = {"WD-123"};
  EXPECT_EQ(HardwareIdentity(src_), "WD-123") << "a readable disk serial still comes first";
}

TEST_F(DeviceIdTest, LowestPhysicalMacAsHexDigits) {
  EXPECT_EQ(PrimaryMacAddress(src_), "");
  src_.adapterAddresses = {"a0:11:22:33:44:55", "52:54:00:aa:bb:cc",
                           "80:00:00:48:fe:80:00:00:00:00:00:00:00:00:00:00:00:00:00:00",  // 20 bytes: skipped
                           "zz:11:22:33:44:55"};
  EXPECT_EQ(PrimaryMacAddress(src_), "525400AABBCC");
  src_.adapterAddresses = {"02:00:00:00:00:00:01"};  // 7 bytes, zero filled to 8
  EXPECT_EQ(PrimaryMacAddress(src_), "0200000000000100");
}

TEST_F(DeviceIdTest, DigestOfIdentityAndSignatureIsStoredAndReused) {
  src_.productUuid = "4c4c4544-0042-3510-8052-b4c04f4e3332";
  const std::string id = GetDeviceId();
  EXPECT_EQ(id, Md5Hex("4C4C4544-0042-3510-8052-B4C04F4E3332SIG"));
  EXPECT_EQ(ReadStateValue("DeviceId").value_or(""), id);
  src_.productUuid = "11111111-0042-3510-8052-b4c04f4e3332";
  EXPECT_EQ(GetDeviceId(), id) << "computed once per process";

  // Without a processor signature the MAC address takes its place.
  DeleteStateValue("DeviceId");
  src_.productUuid = "4c4c4544-0042-3510-8052-b4c04f4e3332";
  src_.processorSignature.clear();
  src_.adapterAddresses = {"00:11:22:33:44:55"};
  UseDeviceSourcesForTesting(&src_);
  EXPECT_EQ(GetDeviceId(), Md5Hex("4C4C4544-0042-3510-8052-B4C04F4E3332001122334455"));

  // Any stored 32-character text is taken as it is, without reading a source.
  UseDeviceSourcesForTesting(&src_);
  WriteStateValue("DeviceId", "0123456789abcdefXXXXXXXXXXXXXXXX");
  EXPECT_EQ(GetDeviceId(), "0123456789abcdefXXXXXXXXXXXXXXXX");
}

TEST_F(DeviceIdTest, StoredValuesOfOtherLengthsAreReplaced) {
  src_.diskSerials = {"S1"};
  for (const std::string& stored : {std::string(31, 'a'), std::string(33, 'a'), std::string()}) {
    WriteStateValue("DeviceId", stored);
    EXPECT_EQ(LoadOrMakeDeviceId(src_), Md5Hex("S1SIG"));
    EXPECT_EQ(ReadStateValue("DeviceId").value_or(""), Md5Hex("S1SIG"));
  }
}

TEST_F(DeviceIdTest, NothingReadableGivesARandomIdThatStaysOnceStored) {
  src_ = FakeDeviceSources{};
  const std::regex guid("^[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}$");
  EXPECT_TRUE(std::regex_match(NewGuidText(), guid)) << NewGuidText();
  const std::string first = LoadOrMakeDeviceId(src_);
  EXPECT_TRUE(std::regex_match(first, std::regex("^[0-9a-f]{32}$")));
  EXPECT_EQ(LoadOrMakeDeviceId(src_), first) << "kept in the state store";
  DeleteStateValue("DeviceId");
  EXPECT_NE(LoadOrMakeDeviceId(src_), first) << "a new machine identity when nothing is stored";
}

}  // namespace
}  // namespace qv
