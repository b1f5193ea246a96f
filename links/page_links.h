// The links' side of a page's scan: every event the scan tells of one page,
// handed to register_link and its kin, the run's log and its verdict.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "scanner/scan_events.h"
#include "state/page_context.h"
#include "state/run_state.h"

namespace pelmo {

class PageLinks final : public ScanEvents {
 public:
  // The events of the page of page, in the run of state; both outlive it.
  PageLinks(RunState& state, const PageContext& page) : state_(state), page_(page) {}

  void link(std::string_view url, LinkUse use, std::string* respelt = nullptr) override;
  void applet_class(std::string_view code, std::string_view codebase) override;
  void icon(LinkIcon icon, std::string& tag) override;
  void message(int number, std::initializer_list<MessageArg> args) override;
  void runtime_components() override;

 private:
  RunState& state_;
  const PageContext& page_;
};

}  // namespace pelmo
