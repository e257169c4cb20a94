// The calls up the layers (core::EntryPoints) for the tests of a folder
// that does not link the folders above it: every slot a stand-in that fails
// the running test with the slot's name, so that a test reaching a folder it
// does not link says so. A test that exercises a slot fills it with the real
// procedure of a folder it links.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "core/state/app.h"

namespace support {

namespace entry_stubs_detail {
template <typename R>
R unlinked(const char* slot) {
  ADD_FAILURE() << "core::EntryPoints::" << slot << " called: its folder is not linked here";
  return R();
}
}  // namespace entry_stubs_detail

inline core::EntryPoints stub_entry_points() {
  using core::App;
  using core::BrowseCall;
  using entry_stubs_detail::unlinked;
  using runtime::Value;
  return core::EntryPoints{
      .STAT_WAIT = [](App&) { return unlinked<bool>("STAT_WAIT"); },
      .SBAR_PUT = [](App&, core::ScrollBar&, long, long) { return unlinked<bool>("SBAR_PUT"); },
      .GETPIC = [](const Value&) { return unlinked<std::string>("GETPIC"); },
      .ANYLEN = [](const Value&) { return unlinked<int>("ANYLEN"); },
      .SHUT_SCR = [](App&) { return unlinked<bool>("SHUT_SCR"); },
      .SAYPIC = [](const Value&, int) { return unlinked<std::string>("SAYPIC"); },
      .ED_REC = [](App&, BrowseCall&) { unlinked<void>("ED_REC"); },
      .FORMREC = [](App&, BrowseCall&) { unlinked<void>("FORMREC"); },
      .GOTO_REC = [](App&) { unlinked<void>("GOTO_REC"); },
      .SEEK_REC = [](App&) { unlinked<void>("SEEK_REC"); },
      .SEARCH_REC = [](App&) { unlinked<void>("SEARCH_REC"); },
      .DEL_REC = [](App&) { unlinked<void>("DEL_REC"); },
      .DISP_STRU = [](App&) { unlinked<void>("DISP_STRU"); },
      .INF = [](App&) { unlinked<void>("INF"); },
      .PRINTSTR = [](App&) { unlinked<void>("PRINTSTR"); },
      .CHOOSE_DBF = [](App&, BrowseCall&) { unlinked<void>("CHOOSE_DBF"); },
      .CHOOSE_NDX = [](App&, BrowseCall&) { unlinked<void>("CHOOSE_NDX"); },
      .INDEX_DBF = [](App&, BrowseCall&) { unlinked<void>("INDEX_DBF"); },
      .PACK_REC = [](App&, BrowseCall&) { unlinked<void>("PACK_REC"); },
      .ZAP_REC = [](App&, BrowseCall&) { unlinked<void>("ZAP_REC"); },
  };
}

}  // namespace support
