// The expression engine's access to the work area: structure lookups,
// the current record's bytes and the table functions.
#include "runtime/dbf/table.h"
#include "runtime/expr/expr_internal.h"

namespace runtime::exprd {

bool db_used(const WorkArea* db) { return db && db->used(); }

// The key borrows the address of the table's field array and owns no copy of the fields. It is
// cleared first, so a failed call leaves nothing of an earlier table in it.
bool structure_key(const WorkArea* db, StructureKey& key) {
  key = StructureKey();
  if (!db_used(db)) return false;
  key.db = db;
  key.fields = db->fields().data();
  key.nfields = db->fields().size();
  key.recsize = db->recsize();
  key.dosname = db->dosname();
  return true;
}

// Fields are matched by the address and size of their array, not one by one, so an array that has
// moved counts as a new structure. With no table in use, only a key with a null db matches.
bool same_structure(const WorkArea* db, const StructureKey& key) {
  if (!db_used(db)) return key.db == nullptr;
  const auto& f = db->fields();
  return key.db == db && key.fields == f.data() && key.nfields == f.size() &&
         key.recsize == db->recsize() && key.dosname == db->dosname();
}

// The slot is reset first, so each early return leaves it without a position. A memory variable
// returns before its alias is looked at; otherwise an alias that is not the open table's sets
// bad_alias.
void resolve_name(const WorkArea* db, const Node& n, FieldSlot& slot) {
  slot = FieldSlot();
  if (n.scope == Scope::Memvar) return;
  if (!db_used(db)) {
    slot.bad_alias = !n.alias.empty();
    return;
  }
  if (!n.alias.empty() && n.alias != db->alias()) {
    slot.bad_alias = true;
    return;
  }
  int pos = db->field_pos(n.name);
  // Names are significant to ten characters, as field names are.
  if (pos == 0 && n.name.size() > 10) pos = db->field_pos(n.name.substr(0, 10));
  // Positions count from 1 and fields() from 0: position 3 is element 2.
  if (pos <= 0) return;
  const FieldInfo& f = db->fields()[static_cast<size_t>(pos - 1)];
  slot.pos = pos;
  slot.type = f.type;
  slot.len = f.len;
  slot.dec = f.dec;
  slot.offset = f.offset;
}

std::string_view db_record(const WorkArea* db) {
  if (!db_used(db) || db->eof()) return {};
  return db->record();
}

// There is no db_used test here, so the caller must have a table in use. On failure the status
// goes into e and out keeps its value.
bool db_get(const WorkArea* db, int pos, Ev& e, Value& out) {
  auto v = db->get(pos);
  if (!v) return e.fail(v.status().code(), v.status().message());
  out = std::move(*v);
  return true;
}

double db_recno(const WorkArea* db) { return db_used(db) ? db->recno() : 0; }
double db_lastrec(const WorkArea* db) {
  return db_used(db) ? const_cast<WorkArea*>(db)->lastrec() : 0;
}
bool db_eof(const WorkArea* db) { return db_used(db) ? db->eof() : true; }
bool db_bof(const WorkArea* db) { return db_used(db) ? db->bof() : true; }
bool db_found(const WorkArea* db) { return db_used(db) && db->found(); }
bool db_deleted(const WorkArea* db) { return db_used(db) && db->deleted(); }
int db_fcount(const WorkArea* db) { return db_used(db) ? db->fcount() : 0; }
std::string db_fieldname(const WorkArea* db, int i) { return db_used(db) ? db->fieldname(i) : ""; }
int db_header(const WorkArea* db) { return db_used(db) ? db->header() : 0; }
int db_recsize(const WorkArea* db) { return db_used(db) ? db->recsize() : 0; }
Date db_lupdate(const WorkArea* db) { return db_used(db) ? db->lupdate() : Date(); }
std::string db_alias(const WorkArea* db) { return db_used(db) ? db->alias() : ""; }
std::string db_indexkey(const WorkArea* db) { return db_used(db) ? db->indexkey() : ""; }
// A non-null area is enough here, even with no table in use.
Env* db_env(const WorkArea* db) { return db ? &db->env() : nullptr; }
bool db_dos_text(const WorkArea* db) { return !db_used(db) || &db->codepage() == &cp866(); }

}  // namespace runtime::exprd
