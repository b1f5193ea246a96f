/*
 * Checks how link icons get their relative path, their size and their tag. relative_path is
 * compared as plain text, gif_size reads real files from temporary directories or the sample webs,
 * and make_link_icon works on a RunState that IconRun builds around such a directory. One test
 * runs the built program to see what reaches standard error. Where icons are on, the images are
 * written first, set_up stores their sizes in the options, and make_link_icon takes them from
 * there, so a GIF changed later counts only after another set_up.
 */
#include "links/icons.h"

#include <gd.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "common/names.h"
#include "platform/host.h"
#include "testing/memory_file.h"
#include "testing/run_pelmo.h"
#include "testing/temp_dir.h"

namespace pelmo {
namespace {

// A GIF of the given size, written by gd itself.
std::string make_gif(int width, int height) {
  gdImagePtr image = gdImageCreate(width, height);
  gdImageColorAllocate(image, 255, 255, 255);
  int size = 0;
  // gd allocates this buffer, so it goes back through gdFree, and only after the string has copied
  // its bytes.
  void* bytes = gdImageGifPtr(image, &size);
  std::string gif(static_cast<const char*>(bytes), static_cast<std::size_t>(size));
  gdFree(bytes);
  gdImageDestroy(image);
  return gif;
}

// relative_path strips the file's directory one name at a time, adding "../" for each, until what
// is left is a whole leading part of the target. For "a/b/c/page.html" and "a/b/x.gif", "a/b/c"
// does not match and gives "../", then "a/b" does, leaving "x.gif".
TEST(RelativePath, FromTheFileToTheTarget) {
  static const struct {
    const char* label;
    const char* file;
    const char* target;
    const char* expected;
  } kCases[] = {
      {"root file", "index.html", "images/mail-to.gif", "images/mail-to.gif"},
      {"one level down", "sub/page.html", "images/mail-to.gif", "../images/mail-to.gif"},
      {"two levels down", "a/b/page.html", "images/mail-to.gif", "../../images/mail-to.gif"},
      {"same directory", "images/page.html", "images/mail-to.gif", "mail-to.gif"},
      {"same directory, other case", "Images/page.html", "images/mail-to.gif", "mail-to.gif"},
      {"below the target's directory", "images/old/page.html", "images/mail-to.gif",
       "../mail-to.gif"},
      {"prefix of a directory name", "image/page.html", "images/mail-to.gif",
       "../images/mail-to.gif"},
      {"directory equal to the target", "images.gif/page.html", "images.gif", "../images.gif"},
      {"absolute target", "a/b/page.html", "/images/mail-to.gif", "/images/mail-to.gif"},
      {"deep shared part", "a/b/c/page.html", "a/b/x.gif", "../x.gif"},
  };
  for (const auto& c : kCases) EXPECT_EQ(relative_path(c.file, c.target), c.expected) << c.label;
}

// The file name's directory part is 400 characters long and shares nothing with the target, so all
// 100 directories are stepped out of.
TEST(RelativePath, NoLengthLimit) {
  std::string file;
  std::string expected;
  for (int i = 0; i < 100; ++i) {
    file += "dir/";
    expected += "../";
  }
  EXPECT_EQ(relative_path(file + "page.html", "images/mail-to.gif"),
            expected + "images/mail-to.gif");
}

// The header cut at 10 bytes still holds both sides of the screen, so the size must not be taken
// from the header alone: gd has to decode the whole image. The empty file is turned away before gd
// is called.
TEST(GifSize, ReadsOnlyWholeGifs) {
  testing::TempDir dir;
  const std::string gif = make_gif(24, 16);
  static const struct {
    const char* label;
    const char* name;
    std::size_t keep;  // bytes of the GIF written; npos: all of them
    int width;
    int height;
  } kCases[] = {
      {"whole gif", "whole.gif", std::string::npos, 24, 16},
      {"cut in the header", "header.gif", 10, 0, 0},
      {"cut after the screen descriptor", "screen.gif", 13, 0, 0},
      {"empty file", "empty.gif", 0, 0, 0},
  };
  std::unique_ptr<Host> host = make_native_host();
  for (const auto& c : kCases) {
    const auto path = dir.write(c.name, gif.substr(0, c.keep));
    EXPECT_EQ(gif_size(*host, path.string()), std::make_pair(c.width, c.height)) << c.label;
  }
  // This text starts with "GIF" and has over 10 bytes, so its bytes 6 and 7, 'o' and ',', are read
  // as a width: 111 + 44 * 256 = 11375, over the limit of 4096.
  dir.write("text.gif", "GIF? no, just text\n");
  EXPECT_EQ(gif_size(*host, (dir.path() / "text.gif").string()), std::make_pair(0, 0));
  EXPECT_EQ(gif_size(*host, (dir.path() / "missing.gif").string()), std::make_pair(0, 0));
  EXPECT_EQ(gif_size(*host, dir.path().string()), std::make_pair(0, 0)) << "a directory";
}

// A GIF of 35 bytes whose screen and image claim width x height pixels, with
// the data of a few.
std::string claimed_gif(unsigned width, unsigned height) {
  // GIF stores a number in two bytes, the low one first: 46340 is 0xB504 and becomes 04 B5.
  // Anything above 65535 does not fit.
  const auto two = [](unsigned n) { return std::string{static_cast<char>(n & 0xff), static_cast<char>(n >> 8)}; };
  std::string gif = "GIF89a" + two(width) + two(height);
  // The lengths are given outright here and below because the literals hold NUL bytes, at which a
  // plain C string would end.
  gif += std::string("\x80\x00\x00", 3);                                // 2 colours
  gif += std::string("\x00\x00\x00\xff\xff\xff", 6);                    // the colour table
  gif += ",";
  gif += std::string(4, '\0') + two(width) + two(height) + std::string(1, '\0');  // the image
  gif += std::string("\x02\x02\x44\x01\x00;", 6);
  return gif;
}

// A GIF whose screen and image are 65535 pixels square: gd refuses to make room for it.
std::string oversized_gif() { return claimed_gif(65535, 65535); }

// The limit is tested on each side alone, at 4096 and one above. 46340 is the largest side whose
// square, 2147395600, still fits a 32-bit int, so a check for int overflow alone would let that
// claim through.
TEST(GifSize, NoGifOverFourThousandPixelsASideIsDecoded) {
  // Only the size is wanted, and gd makes room for every pixel a header claims
  // before it reads one: 35 bytes made it take 2 GB.
  testing::TempDir dir;
  static const struct {
    const char* label;
    std::string gif;
    int width;
    int height;
  } kCases[] = {
      {"4096 wide, the most", make_gif(4096, 2), 4096, 2},
      {"4096 high, the most", make_gif(3, 4096), 3, 4096},
      {"4097 wide", make_gif(4097, 2), 0, 0},
      {"4097 high", make_gif(3, 4097), 0, 0},
      {"35 bytes that claim 46340 x 46340", claimed_gif(46340, 46340), 0, 0},
  };
  std::unique_ptr<Host> host = make_native_host();
  for (const auto& c : kCases) {
    const auto path = dir.write("icon.gif", c.gif);
    EXPECT_EQ(gif_size(*host, path.string()), std::make_pair(c.width, c.height)) << c.label;
  }
}

// gd warns of such a GIF on standard error; pelmo keeps the console to its own
// texts and reports the icon with #19.
TEST(GifSize, GdWarningsStayOffTheConsole) {
  testing::TempDir dir;
  dir.write("web/images/leave-site.gif", oversized_gif());
  dir.write("web/images/mail-to.gif", oversized_gif());
  dir.write("web/index.htm", "<a href=\"http://example.org/\">x</a><a href=\"mailto:a@b\">m</a>\n");
  std::unique_ptr<Host> host = make_native_host();
  // A side of 65535 is over 4096, so the claim is refused from the header and the size is 0 by 0.
  EXPECT_EQ(gif_size(*host, (dir.path() / "web/images/mail-to.gif").string()), std::make_pair(0, 0));
  const testing::RunResult r = testing::run_binary(PELMO_BINARY, dir.path(), {"web/index.htm", "out", "-icons"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "");
  // The whole log is compared, so this also proves that #19 comes once: the off-site link is first
  // on the page and sets gif_warning_given, after which the mail link's icon adds nothing.
  EXPECT_EQ(dir.read("pelmo_log.log"),
            "WARNING #19: Unable to determine widht & hight of GIF \"web\\images\\leave-site.gif\"\n");
}

TEST(GifSize, EveryGifOfTheSampleWebs) {
  const std::filesystem::path corpus = PELMO_CORPUS_DIR;
  if (!std::filesystem::is_directory(corpus)) GTEST_SKIP() << "no sample webs at " << corpus;
  std::unique_ptr<Host> host = make_native_host();
  int sized = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(corpus)) {
    // A directory may also have a name ending in .gif, and it has no content to compare.
    if (!entry.is_regular_file()) continue;
    std::string extension = entry.path().extension().string();
    for (char& c : extension) c = static_cast<char>(fold_ascii(static_cast<unsigned char>(c)));
    if (extension != ".gif") continue;
    // FrontPage's _vti_cnf folders hold text files under the images' names.
    const bool is_gif = testing::read_file(entry.path()).starts_with("GIF8");
    const auto [width, height] = gif_size(*host, entry.path().string());
    // is_gif looks at the signature only, so a sample that is damaged or has a side over 4096
    // pixels would fail here.
    EXPECT_EQ(width != 0 && height != 0, is_gif) << entry.path();
    EXPECT_EQ(width == 0, height == 0) << entry.path();
    sized += is_gif ? 1 : 0;
  }
  // Without this the test would pass on a corpus in which no GIF was found.
  EXPECT_GT(sized, 0);
}

// A run whose web lies in a temporary directory; the log is kept in memory.
class IconRun {
 public:
  // state_ is given host_ and console_, so both must be declared before it: members are built in
  // the order of their declaration, not of this list.
  IconRun() : host_(make_native_host()), state_(*host_, console_) {
    auto log = std::make_unique<testing::MemoryFile>();
    // The plain pointer is taken before the move, since the log owns the file afterwards. log_ can
    // be used only while state_ keeps that file attached.
    log_ = log.get();
    state_.report.log.attach(std::move(log));
    // The root must end in its separator, because the icon's path is appended to it directly.
    state_.options.web_in_root = web_.path().string() + "\\";
  }
  const testing::TempDir& web() const { return web_; }
  // The setup of -icons, once the web holds its images.
  void set_up() { set_up_link_icons(state_); }
  // The reference is to page_, so a second call changes the page that an earlier call returned.
  const PageContext& in_file(std::string_view name) {
    page_ = PageContext::of(name, state_.options.web_in_root + std::string(name), state_.options);
    return page_;
  }
  RunState& state() { return state_; }
  const std::string& logged() const { return log_->output(); }
  // The full icon path that #19 names.
  std::string full_path(std::string_view icon) const {
    // The path is built here without icon_source_path, so that the expected text does not come
    // from the code under test.
    std::string path = state_.options.web_in_root + std::string(icon);
    for (char& c : path) c = c == '/' ? '\\' : c;
    return path;
  }

 private:
  // Declared first, the directory is destroyed last, after the state and the host that work on it.
  testing::TempDir web_;
  std::unique_ptr<Host> host_;
  testing::CaptureConsole console_;
  RunState state_;
  testing::MemoryFile* log_ = nullptr;
  PageContext page_;
};

// The "kept" text shows that with icons off the pending icon is neither replaced nor cleared.
TEST(MakeLinkIcon, WithoutIconsNothingChanges) {
  IconRun run;
  run.web().write("images/leave-site.gif", make_gif(24, 16));
  RunState& state = run.state();
  const PageContext& page = run.in_file("index.html");
  state.options.icons_enabled = false;
  std::string pending = "kept";
  make_link_icon(state, page, pending, kLeaveSiteIcon);
  make_link_icon(state, page, pending, kMailIcon);
  EXPECT_EQ(pending, "kept");
  EXPECT_EQ(run.logged(), "");
  EXPECT_FALSE(state.report.gif_warning_given);
}

// The two images differ in both sides, so a mix-up of the icons or of width and height would show.
TEST(MakeLinkIcon, SizedTagFromTheSourceGif) {
  IconRun run;
  run.web().write("images/leave-site.gif", make_gif(24, 16));
  run.web().write("images/mail-to.gif", make_gif(7, 9));
  run.set_up();
  std::string pending;
  make_link_icon(run.state(), run.in_file("index.html"), pending, kLeaveSiteIcon);
  EXPECT_EQ(pending,
            "<img src=\"images/leave-site.gif\" alt=\"leave-site\" width=\"24\" height=\"16\" "
            "border=\"0\">");
  // pending still holds the first tag; the new one must replace it, not follow it.
  make_link_icon(run.state(), run.in_file("docs/faq/q1.html"), pending, kMailIcon);
  EXPECT_EQ(pending,
            "<img src=\"../../images/mail-to.gif\" alt=\"mail-to\" width=\"7\" height=\"9\" "
            "border=\"0\">");
  EXPECT_EQ(run.logged(), "");
}

TEST(MakeLinkIcon, UnsizedTagAndWarningOncePerRun) {
  IconRun run;
  run.web().write("images/leave-site.gif", make_gif(24, 16));
  run.web().write("images/mail-to.gif", "not a gif");
  // Setup logs nothing about the unreadable image. It stores 0 by 0, and #19 waits for the first
  // link that needs the icon.
  run.set_up();
  std::string pending;
  make_link_icon(run.state(), run.in_file("docs/faq/q1.html"), pending, kMailIcon);
  EXPECT_EQ(pending, "<img src=\"../../images/mail-to.gif\" alt=\"mail-to\" border=\"0\">");
  const std::string warning =
      "WARNING #19: Unable to determine widht & hight of GIF \"" +
      run.full_path(kMailIcon) + "\"\n";
  EXPECT_EQ(run.logged(), warning);
  RunState& state = run.state();
  const PageContext& page = run.in_file("index.html");
  EXPECT_TRUE(state.report.gif_warning_given);

  // From now on an icon without a size gets nothing, and nothing more is logged.
  pending.clear();
  // The empty string must stay empty: once the warning is given, make_link_icon returns without
  // touching pending.
  make_link_icon(state, page, pending, kMailIcon);
  EXPECT_EQ(pending, "");
  // The other icon keeps its size.
  make_link_icon(state, page, pending, kLeaveSiteIcon);
  EXPECT_EQ(pending,
            "<img src=\"images/leave-site.gif\" alt=\"leave-site\" width=\"24\" height=\"16\" "
            "border=\"0\">");
  EXPECT_EQ(run.logged(), warning);
}

TEST(MakeLinkIcon, EmptyRootReadsTheCurrentDirectory) {
  IconRun run;
  run.web().write("images/mail-to.gif", make_gif(5, 3));
  testing::CurrentDir here(run.web().path());
  RunState& state = run.state();
  const PageContext& page = run.in_file("index.html");
  // The root is cleared before setup, so the icon's path is looked up from the current directory,
  // which is the web's.
  state.options.web_in_root.clear();
  // leave-site.gif does not exist here and gets the size 0 by 0, but no link asks for that icon,
  // so nothing is logged.
  run.set_up();
  const std::string sized =
      "<img src=\"images/mail-to.gif\" alt=\"mail-to\" width=\"5\" height=\"3\" border=\"0\">";
  std::string pending;
  make_link_icon(state, page, pending, kMailIcon);
  EXPECT_EQ(pending, sized);
  // The size was read at setup: a link's icon reads no file.
  run.web().write("images/mail-to.gif", "");
  pending.clear();
  make_link_icon(state, page, pending, kMailIcon);
  EXPECT_EQ(pending, sized);
  EXPECT_EQ(run.logged(), "");
  // Setup reads the now empty file and replaces 5 by 3 with 0 by 0, so the next link gives #19,
  // with a path that has no root in front.
  run.set_up();
  make_link_icon(state, page, pending, kMailIcon);
  EXPECT_EQ(run.logged(),
            "WARNING #19: Unable to determine widht & hight of GIF \"images\\mail-to.gif\"\n");
}

}  // namespace
}  // namespace pelmo
