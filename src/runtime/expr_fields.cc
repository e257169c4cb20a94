// The expression engine's access to the work area, before the work area
// exists in this tree: no table is ever open, so names are variables only.
#include "runtime/expr_internal.h"

namespace runtime::exprd {

bool db_used(const WorkArea*) { return false; }
bool structure_key(const WorkArea*, StructureKey& key) {
  key = StructureKey();
  return false;
}
void resolve_name(const WorkArea*, const Node& n, FieldSlot& slot) {
  slot = FieldSlot();
  slot.bad_alias = n.scope != Scope::Memvar && !n.alias.empty();
}
std::string_view db_record(const WorkArea*) { return {}; }
bool db_get(const WorkArea*, int, Ev& e, Value&) { return e.fail(Code::NotSupported, "No table"); }
double db_recno(const WorkArea*) { return 0; }
double db_lastrec(const WorkArea*) { return 0; }
bool db_eof(const WorkArea*) { return true; }
bool db_bof(const WorkArea*) { return true; }
bool db_found(const WorkArea*) { return false; }
bool db_deleted(const WorkArea*) { return false; }
int db_fcount(const WorkArea*) { return 0; }
std::string db_fieldname(const WorkArea*, int) { return ""; }
int db_header(const WorkArea*) { return 0; }
int db_recsize(const WorkArea*) { return 0; }
Date db_lupdate(const WorkArea*) { return Date(); }
std::string db_alias(const WorkArea*) { return ""; }
std::string db_indexkey(const WorkArea*) { return ""; }
Env* db_env(const WorkArea*) { return nullptr; }

}  // namespace runtime::exprd
