// What a page's scan tells as it goes: the links it finds, each with its use
// and room for it respelt, the messages it writes and the run-time components
// it sees. The scan itself opens no file and keeps no run-wide state: the
// links' handler (links/page_links.h) implements this for the walk.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "report/catalogue.h"

namespace pelmo {

// How the page uses a link.
enum class LinkUse : unsigned char {
  kAttribute,   // a link-bearing attribute's value, classified by the scan: every check and message
  kValue,       // a value read without that classification: an applet's code, codebase or archive,
                // a param, a preload call, a script's /*url*/ string, a style's url() or @import;
                // one that begins with a scheme names no file
  kIfWebFile,   // a script's other quoted string: listed silently when it ends in an extension
                // and names a regular file of the web, else left alone
  kFormAction,  // a form's action: a link as kAttribute where it names a regular file of the web
};

// The image that -icons writes before the end of a link that leaves the web.
enum class LinkIcon : unsigned char { kLeaveSite, kMail };

class ScanEvents {
 public:
  virtual ~ScanEvents() = default;
  // A link as the page writes it (read up to its first NUL), used as use says;
  // with respelt given (by a rule that can write the url otherwise), the url
  // as -fixcase respells it is put there, which is left alone otherwise.
  virtual void link(std::string_view url, LinkUse use, std::string* respelt = nullptr) = 0;
  // An applet's class code in its codebase: the helper class that FrontPage's
  // own applets load is a link too, any other class is told of (#13).
  virtual void applet_class(std::string_view code, std::string_view codebase) = 0;
  // With -icons, sets tag to the image tag for icon (or writes #19 once per run).
  virtual void icon(LinkIcon icon, std::string& tag) = 0;
  // A message of the catalogue, with its texts.
  virtual void message(int number, std::initializer_list<MessageArg> args) = 0;
  // The page needs the server's run-time components.
  virtual void runtime_components() = 0;
};

}  // namespace pelmo
