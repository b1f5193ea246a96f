/*
 * Checks the log against a real file in a temporary directory and against a stream in memory. Both
 * tests compare position with the size of the text that came out, and send a message while no
 * stream is open to see it dropped.
 */
#include "report/log.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/host.h"
#include "testing/memory_file.h"
#include "testing/run_pelmo.h"
#include "testing/temp_dir.h"

namespace pelmo {
namespace {

TEST(Log, CreateEmptiesTheFileAndCountsWhatIsWritten) {
  testing::TempDir dir;
  dir.write("pelmo_log.log", "an old run\n");
  // create opens the log by its bare name, so the current directory decides where it lands.
  testing::CurrentDir here(dir.path());
  std::unique_ptr<Host> host = make_native_host();
  Log log;
  ASSERT_TRUE(log.create(*host));
  EXPECT_EQ(log.position(), 0);
  log.message(19, {"a.gif"});
  log.message(13, {"index.htm", ""});
  const std::string expected =
      format_message(19, {"a.gif"}) + format_message(13, {"index.htm", ""});
  EXPECT_EQ(log.position(), static_cast<std::int64_t>(expected.size()));
  // The stream must be closed before the file is read back below, as it may still hold bytes.
  log.close();
  log.message(19, {"dropped.gif"});
  // The log is a plain LF file: no CR is added.
  EXPECT_EQ(dir.read("pelmo_log.log"), expected);
}

TEST(Log, AttachedStreamTakesTheMessages) {
  Log log;
  log.message(19, {"before.gif"});  // no stream yet: dropped
  auto file = std::make_unique<testing::MemoryFile>();
  // Taken before the move: the log owns the file afterwards, but the object stays where it is, so
  // the reference serves while the log holds it.
  const testing::MemoryFile& kept = *file;
  log.attach(std::move(file));
  EXPECT_EQ(log.position(), 0);
  log.message(4, {"../x.htm", "", "C:\\web\\index.htm", "C:\\web\\"});
  EXPECT_EQ(kept.output(),
            "ERROR #4: URL \"../x.htm\" in file \"C:\\web\\index.htm\" leads out of the root "
            "directory (\"C:\\web\\\") (Ignored)\n");
  EXPECT_EQ(log.position(), static_cast<std::int64_t>(kept.output().size()));
}

}  // namespace
}  // namespace pelmo
