/*
 * Checks a host wrapped around the native one, which counts calls per service and fails chosen
 * ones by call number or by a piece of the path. Each test gets a fresh fixture, arms a fault,
 * calls the service through the wrapper and then looks at the result and often at the disk. Counts
 * and armed faults last within a test, so reset() or disarm() comes before a step that must not
 * see them.
 */
#include "testing/fault_host.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/host.h"
#include "testing/temp_dir.h"

namespace pelmo::testing {
namespace {

class FaultHostTest : public ::testing::Test {
 protected:
  std::string at(std::string_view name) const { return dir_.path().string() + "/" + std::string(name); }
  // Writes a file through the host; false when any step failed.
  bool write(std::string_view name, std::string_view bytes) {
    std::unique_ptr<File> file = host_.open(at(name), OpenMode::kWriteBinary);
    if (!file) return false;
    const bool whole = file->write(bytes.data(), bytes.size()) == bytes.size();
    // close() stands first so that it runs even after a short write.
    return file->close() && whole;
  }

  TempDir dir_;
  std::unique_ptr<Host> real_ = make_native_host();
  // Built from *real_, so real_ must be declared before it.
  FaultHost host_{*real_};
};

TEST_F(FaultHostTest, CountsAndForwards) {
  ASSERT_TRUE(write("a.htm", "abc"));
  EXPECT_EQ(dir_.read("a.htm"), "abc");
  EXPECT_TRUE(host_.exists(at("A.HTM")));  // the real layer's rules apply
  EXPECT_TRUE(host_.rename(at("a.htm"), at("b.htm")));
  EXPECT_EQ(host_.count(Service::kOpenWrite), 1u);
  EXPECT_EQ(host_.count(Service::kWrite), 1u);
  EXPECT_EQ(host_.count(Service::kClose), 1u);
  EXPECT_EQ(host_.count(Service::kExists), 1u);
  EXPECT_EQ(host_.count(Service::kRename), 1u);
  EXPECT_EQ(host_.count(Service::kStatus), 0u);
  EXPECT_EQ(host_.failures(), 0u);
  // The walk's null output is the host's own: it reaches no service.
  EXPECT_TRUE(host_.open_null());
  EXPECT_EQ(host_.count(Service::kOpenWrite), 1u);
}

TEST_F(FaultHostTest, FailsTheKthCall) {
  dir_.write("a", "");
  host_.fail_call(Service::kStatus, 2);
  EXPECT_TRUE(host_.status(at("a")));
  EXPECT_FALSE(host_.status(at("a")));
  // Only call 2 fails; call 3 goes through again.
  EXPECT_TRUE(host_.status(at("a")));
  EXPECT_EQ(host_.failures(), 1u);
  host_.reset();
  host_.fail_call(Service::kStatus, 1);
  EXPECT_FALSE(host_.status(at("a")));
}

TEST_F(FaultHostTest, FailsByPath) {
  dir_.write("keep.htm", "");
  dir_.write("drop.htm", "");
  host_.fail_path(Service::kRemove, "keep");
  host_.fail_path(Service::kReplace, "keep");
  EXPECT_FALSE(host_.remove(at("keep.htm")));
  EXPECT_TRUE(host_.remove(at("drop.htm")));
  dir_.write("x", "");
  EXPECT_FALSE(host_.replace(at("x"), at("keep.htm")));  // either path of the pair
  // Asked past the wrapper, so no armed fault can colour the answer.
  EXPECT_TRUE(std::filesystem::exists(dir_.path() / "keep.htm"));
  host_.disarm();
  EXPECT_TRUE(host_.remove(at("keep.htm")));
}

TEST_F(FaultHostTest, StreamFaults) {
  host_.fail_call(Service::kWrite, 1);
  // Three of six bytes get written, so whole is false.
  EXPECT_FALSE(write("short", "abcdef"));
  EXPECT_EQ(dir_.read("short"), "abc");  // a short write keeps half
  host_.reset();
  host_.fail_call(Service::kClose, 1);
  EXPECT_FALSE(write("closed", "abc"));
  EXPECT_EQ(dir_.read("closed"), "abc");  // the real close still ran
  host_.reset();
  host_.fail_path(Service::kRead, "closed");
  std::unique_ptr<File> in = host_.open(at("closed"), OpenMode::kReadText);
  ASSERT_TRUE(in);
  char buf[8];
  EXPECT_EQ(in->read(buf, sizeof buf), 0u);
  // A count of 0 could also mean the end of the input; failed() tells them apart, here through the
  // text reader.
  EXPECT_TRUE(in->failed());
  host_.fail_path(Service::kOpenRead, "closed");
  EXPECT_FALSE(host_.open(at("closed"), OpenMode::kReadBinary));
}

}  // namespace
}  // namespace pelmo::testing
