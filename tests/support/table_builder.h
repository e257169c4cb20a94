// Tables built in code for the tests of every layer: the builder needs the
// file layout and the code pages (runtime/base), nothing else.
#pragma once

#include <string>
#include <vector>

namespace fake {

// A small dBASE III table (and its .DBT when it has memo fields), built in
// code. Values are given as UTF-8 text and stored in code page 866:
// character fields left-aligned, numbers right-aligned as given ("12.50"),
// dates as YYYYMMDD, logicals as T/F/?, memo fields as their text ("" =
// no memo).
class TableBuilder {
 public:
  TableBuilder& field(std::string name, char type, int len, int dec = 0);
  TableBuilder& row(std::vector<std::string> values);
  TableBuilder& deleted();  // marks the last row deleted
  bool has_memo() const;
  std::string dbf() const;
  std::string dbt() const;

 private:
  struct Field {
    std::string name;
    char type;
    int len, dec;
  };
  std::vector<Field> fields_;
  std::vector<std::vector<std::string>> rows_;
  std::vector<bool> deleted_;
};

}  // namespace fake
