/*
 * Passes each event of one page's scan on to the link functions, the log or the report, using the
 * run state and page it was built with.
 */
#include "links/page_links.h"

#include "links/icons.h"
#include "links/links.h"

namespace pelmo {

void PageLinks::link(std::string_view url, LinkUse use, std::string* respelt) {
  switch (use) {
    case LinkUse::kAttribute:
      return register_link(state_, page_, url, LinkSource::kAttribute, respelt);
    // Marked kApplet so that a value beginning with a scheme is skipped.
    case LinkUse::kValue:
      return register_link(state_, page_, url, LinkSource::kApplet, respelt);
    case LinkUse::kIfWebFile:
      return register_if_web_file(state_, page_, url);
    case LinkUse::kFormAction:
      // An action that names no web file is dropped without a message, since names_web_file logs
      // nothing; only a file found there is listed.
      if (names_web_file(state_, page_, url)) register_link(state_, page_, url, LinkSource::kAttribute, respelt);
      return;
  }
}

void PageLinks::applet_class(std::string_view code, std::string_view codebase) {
  add_applet_helper(state_, page_, code, codebase);
}

void PageLinks::icon(LinkIcon icon, std::string& tag) {
  make_link_icon(state_, page_, tag, icon == LinkIcon::kMail ? kMailIcon : kLeaveSiteIcon);
}

void PageLinks::message(int number, std::initializer_list<MessageArg> args) { state_.report.log.message(number, args); }

void PageLinks::runtime_components() { state_.report.uses_runtime_components = true; }

}  // namespace pelmo
