// The text search's record text: a blank and the field's text for every
// field in structure order, exactly what CONCAT_ALL's expression gives for
// the current record, folded through TAB_USEFUL. Built from the record bytes
// in one pass; a field whose stored form differs from its converted form
// (a blank or oddly written number, an impossible date) takes the slow way
// through the field's value.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/state/app.h"

namespace edit {

// The folding table of the search for the table's code page: TAB_USEFUL
// itself for code page 866, the same folding made for another page's text.
std::string search_fold(core::App& app);

class RecordSearch {
 public:
  explicit RecordSearch(core::App& app);
  // The unfolded search text of the current record.
  const std::string& text();
  // True when `folded_key` (already folded) occurs in the current record's
  // folded text. An empty key matches nothing.
  bool matches(std::string_view folded_key);

  enum class Step { Found, End, More };
  // Tests up to `limit` records from the current one on, in the work area's
  // order: Found leaves the pointer on the first that holds `folded_key`,
  // End at the end of the table, More on the next record not yet tested.
  // The folded texts of the batch are searched in one pass.
  Step scan(std::string_view folded_key, int limit);

  // For a pass whose threads each test their own block of records: the key
  // is set first (on the caller's thread), then find_in() may run on
  // several threads at once, each with scratch buffers of its own.
  void set_key(std::string_view folded_key);
  struct Scratch {
    std::string text, slow;
    std::vector<char> batch;
    std::vector<size_t> ends;
  };
  // The records of `records` (whole records as stored, the first of them
  // record `first`) whose text holds the key set, in record order: the
  // first only, or with `all` every one. What scan() would find there.
  void find_in(std::string_view records, uint32_t first, bool all, std::vector<uint64_t>& out,
               Scratch& s) const;

 private:
  struct Plan {
    char type;
    size_t off, len;  // within the record, after the deletion flag
    int dec;
  };
  // Writes the text of record `rec` (its stored bytes, a blank record past
  // the end) at `p` (room for max_text_ bytes), through `tab`; returns the
  // end. `slow` holds a field converted the slow way.
  char* append_text(char* p, const unsigned char* tab, std::string_view rec,
                    std::string& slow) const;
  bool record_matches(std::string_view rec, std::string_view folded_key, Scratch& s) const;
  void prepare(std::string_view folded_key);

  core::App& app_;
  std::vector<Plan> plan_;
  size_t max_text_ = 0;
  std::string blank_;           // a blank record (the text past the end)
  Scratch own_;                 // the caller's thread's buffers
  std::vector<uint32_t> recs_;  // record numbers of a batch
  int sep_ = -1;                // a byte no folded text holds, -1 none
  unsigned char plain_[256];    // NUL to blank, the rest as they are
  unsigned char fold_[256];     // the folding table, NUL folded as a blank
  bool has_fold_ = false;
  std::string key_;               // the key the anchor was chosen for
  unsigned char anchor_[8] = {};  // stored bytes that fold to the anchor
  size_t anchor_n_ = 0;           // 0: no anchor, every text is built
};

}  // namespace edit
