// The text search's record text: a blank and the field's text for every
// field in structure order, exactly what CONCAT_ALL's expression gives for
// the current record, folded through TAB_USEFUL. Built from the record bytes
// in one pass; a field whose stored form differs from its converted form
// (a blank or oddly written number, an impossible date) takes the slow way
// through the field's value.
#pragma once

#include <string>
#include <string_view>

#include "core/app.h"

namespace edit {

class RecordSearch {
 public:
  explicit RecordSearch(core::App& app);
  // The unfolded search text of the current record.
  const std::string& text();
  // True when `folded_key` (already folded) occurs in the folded text. An
  // empty key matches nothing.
  bool matches(std::string_view folded_key);

 private:
  core::App& app_;
  std::string buf_;
};

}  // namespace edit
