// The structure listing as the printer gets it (Alt-F2) for the alltypes
// fixture opened as `db_file`: header lines, one line per field, the
// record size, each line begun with CR LF.
#pragma once

#include <string>

namespace support {

inline std::string alltypes_printed_structure(const std::string& db_file) {
  return "\r\n*** Structure for DBF file  " + db_file +
         " ***"
         "\r\nTotal       8 records.  LUpdated 08.11.23"
         "\r\n"
         "\r\n  #   Field name      Type    Len      Dec"
         "\r\n"
         "\r\n  1    NAME            C        20        0"
         "\r\n  2    AMOUNT          N        10        2"
         "\r\n  3    QTY             N         5        0"
         "\r\n  4    BORN            D         8        0"
         "\r\n  5    ACTIVE          L         1        0"
         "\r\n  6    NOTES           M        10        0"
         "\r\n*** Recsize     55 ***"
         "\r\n"
         "\r\n";
}

}  // namespace support
