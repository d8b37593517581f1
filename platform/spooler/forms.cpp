// Forms: the machine's paper sizes, in thousandths of a millimetre. The
// built-in forms are fixed (FORM_BUILTIN, neither changed nor deleted); forms
// added by users and drivers live in the store. Forms belong to the machine,
// so any printer handle (or the server's) reaches the same list.
#include <errhandlingapi.h>
#include <winerror.h>
#include <winspool.h>

#include "spooler/spooler_internal.h"

namespace plat::spool {
namespace {

// A table entry giving a built-in form's name with its width and height in thousandths of a
// millimetre; the imageable area is not kept, because FromBuiltin makes it the whole sheet.
struct BuiltinForm {
  const char16_t* name;
  LONG cx, cy;
};

// The platform's built-in forms in its order (the DMPAPER_ numbering), with
// their sizes.
constexpr BuiltinForm kBuiltinForms[] = {
    {u"Letter", 215900, 279400},
    {u"Letter Small", 215900, 279400},
    {u"Tabloid", 279400, 431800},
    {u"Ledger", 431800, 279400},
    {u"Legal", 215900, 355600},
    {u"Statement", 139700, 215900},
    {u"Executive", 184150, 266700},
    {u"A3", 297000, 420000},
    {u"A4", 210000, 297000},
    {u"A4 Small", 210000, 297000},
    {u"A5", 148000, 210000},
    {u"B4 (JIS)", 257000, 364000},
    {u"B5 (JIS)", 182000, 257000},
    {u"Folio", 215900, 330200},
    {u"Quarto", 215000, 275000},
    {u"10x14", 254000, 355600},
    {u"11x17", 279400, 431800},
    {u"Note", 215900, 279400},
    {u"Envelope #9", 98425, 225425},
    {u"Envelope #10", 104775, 241300},
    {u"Envelope #11", 114300, 263525},
    {u"Envelope #12", 120650, 279400},
    {u"Envelope #14", 127000, 292100},
    {u"C size sheet", 431800, 558800},
    {u"D size sheet", 558800, 863600},
    {u"E size sheet", 863600, 1117600},
    {u"Envelope DL", 110000, 220000},
    {u"Envelope C5", 162000, 229000},
    {u"Envelope C3", 324000, 458000},
    {u"Envelope C4", 229000, 324000},
    {u"Envelope C6", 114000, 162000},
    {u"Envelope C65", 114000, 229000},
    {u"Envelope B4", 250000, 353000},
    {u"Envelope B5", 176000, 250000},
    {u"Envelope B6", 176000, 125000},
    {u"Envelope", 110000, 230000},
    {u"Envelope Monarch", 98425, 190500},
    {u"6 3/4 Envelope", 92075, 165100},
    {u"US Std Fanfold", 377825, 279400},
    {u"German Std Fanfold", 215900, 304800},
    {u"German Legal Fanfold", 215900, 330200},
    {u"B4 (ISO)", 250000, 353000},
    {u"Japanese Postcard", 100000, 148000},
    {u"9x11", 228600, 279400},
    {u"10x11", 254000, 279400},
    {u"15x11", 381000, 279400},
    {u"Envelope Invite", 220000, 220000},
    {u"Letter Extra", 241300, 304800},
    {u"Legal Extra", 241300, 381000},
    {u"Tabloid Extra", 304800, 457200},
    {u"A4 Extra", 235458, 322326},
    {u"Letter Transverse", 215900, 279400},
    {u"A4 Transverse", 210000, 297000},
    {u"Letter Extra Transverse", 241300, 304800},
    {u"Super A", 227000, 356000},
    {u"Super B", 305000, 487000},
    {u"Letter Plus", 215900, 322326},
    {u"A4 Plus", 210000, 330000},
    {u"A5 Transverse", 148000, 210000},
    {u"B5 (JIS) Transverse", 182000, 257000},
    {u"A3 Extra", 322000, 445000},
    {u"A5 Extra", 174000, 235000},
    {u"B5 (ISO) Extra", 201000, 276000},
    {u"A2", 420000, 594000},
    {u"A3 Transverse", 297000, 420000},
    {u"A3 Extra Transverse", 322000, 445000},
    {u"Japanese Double Postcard", 200000, 148000},
    {u"A6", 105000, 148000},
};

// One form in the shape FORM_INFO_1W reports it, built either from the table by FromBuiltin or
// from a store row by ReadForm; the name is an owned copy, so the form outlives the statement it
// was read from.
struct Form {
  wstring name;
  DWORD flags;
  SIZEL size;
  RECTL area;
};

// Scans the table in order and compares names without regard to case, so "a4" finds "A4". The
// pointer returned points into the static table, and nullptr means the name is not built in.
// AddFormW, DeleteFormW and SetFormW use it to refuse built-in names, and GetFormW uses it to
// answer without opening the store.
const BuiltinForm* FindBuiltin(wstring_view name) {
  for (const BuiltinForm& f : kBuiltinForms) {
    if (EqualNoCase(name, f.name)) {
      return &f;
    }
  }
  return nullptr;
}

// Built-ins report FORM_BUILTIN and an imageable area covering the whole sheet; for example, A4
// gives the size {210000, 297000} and the area {0, 0, 210000, 297000}.
Form FromBuiltin(const BuiltinForm& f) {
  return Form{f.name, FORM_BUILTIN, {f.cx, f.cy}, {0, 0, f.cx, f.cy}};
}

// The column indexes follow the order of kFormColumns: 0 is the name, 1 the flags, 2 and 3 the
// size, and 4 to 7 the area's left, top, right and bottom; the integers are narrowed by
// static_cast.
Form ReadForm(const store::Stmt& s) {
  return Form{FromUtf8(s.Text(0)),
              static_cast<DWORD>(s.Int(1)),
              {static_cast<LONG>(s.Int(2)), static_cast<LONG>(s.Int(3))},
              {static_cast<LONG>(s.Int(4)), static_cast<LONG>(s.Int(5)),
               static_cast<LONG>(s.Int(6)), static_cast<LONG>(s.Int(7))}};
}

// GetFormW and EnumFormsW both build their SELECT from this list, so reordering it also means
// changing the indexes in ReadForm.
constexpr const char* kFormColumns = "name, flags, cx, cy, left, top, right, bottom";

// Adds one fixed-size record, then hands the name to the builder along with pName's offset, so
// that the builder can tie the stored string to that field.
void AddInfo(InfoBuilder& b, const Form& f) {
  FORM_INFO_1W info{};
  info.Flags = f.flags;
  info.Size = f.size;
  info.ImageableArea = f.area;
  b.Add(info);
  b.String(offsetof(FORM_INFO_1W, pName), f.name);
}

// A null pointer becomes an empty name, which matches no built-in and no stored form, because
// CheckForm never lets an empty name into the store.
wstring Text(LPCWSTR text) {
  return text ? wstring(text, WideLength(text)) : wstring();
}

// Checks a caller's form: a name, a positive size and an imageable area that
// is not inside out.
DWORD CheckForm(const FORM_INFO_1W& f) {
  // The name is checked first, so a form that has an empty name and a zero size reports
  // ERROR_INVALID_FORM_NAME.
  if (!f.pName || !*f.pName) {
    return ERROR_INVALID_FORM_NAME;
  }
  // An area of zero width or height (left equal to right) passes this check; only a negative size
  // fails it, or an area with left greater than right or top greater than bottom.
  if (f.Size.cx <= 0 || f.Size.cy <= 0 || f.ImageableArea.left > f.ImageableArea.right ||
      f.ImageableArea.top > f.ImageableArea.bottom) {
    return ERROR_INVALID_FORM_SIZE;
  }
  // FORM_BUILTIN is reserved for the table, so a caller cannot store a form that claims it.
  if (f.Flags & FORM_BUILTIN) {
    return ERROR_INVALID_PARAMETER;
  }
  return ERROR_SUCCESS;
}

// Binds seven consecutive parameters starting at first. Only the FORM_PRINTER bit of the flags is
// kept, so any other bit a caller sets is dropped, and a plain user form reads back as FORM_USER.
// AddFormW starts the binding at 3, after the name and the folded name; SetFormW starts it at 1,
// leaving 8 for its WHERE clause.
void BindForm(store::Stmt& s, int first, const FORM_INFO_1W& f) {
  s.Bind(first, f.Flags & FORM_PRINTER)
      .Bind(first + 1, f.Size.cx)
      .Bind(first + 2, f.Size.cy)
      .Bind(first + 3, f.ImageableArea.left)
      .Bind(first + 4, f.ImageableArea.top)
      .Bind(first + 5, f.ImageableArea.right)
      .Bind(first + 6, f.ImageableArea.bottom);
}

}  // namespace
}  // namespace plat::spool

using namespace plat;
using namespace plat::spool;

extern "C" BOOL WINAPI AddFormW(HANDLE hPrinter, DWORD Level, LPBYTE pForm) {
  if (!PrinterOf(hPrinter, true)) {
    return FALSE;
  }
  if (Level != 1) {
    return Fail(ERROR_INVALID_LEVEL);
  }
  if (!pForm) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  const auto& form = *reinterpret_cast<const FORM_INFO_1W*>(pForm);
  if (DWORD rc = CheckForm(form); rc != ERROR_SUCCESS) {
    return Fail(rc);
  }
  wstring name = Text(form.pName);
  // Built-in names are refused before the store is touched, and any spelling of one (such as "a4")
  // counts as already existing.
  if (FindBuiltin(name)) {
    return Fail(ERROR_FILE_EXISTS);
  }
  // The duplicate check and the insert run in the same write transaction, and both use the
  // case-folded name; the name itself is stored as the caller spelled it, so a later lookup by
  // "POSTCARD 4X6" finds "Postcard 4x6".
  DWORD rc = store::Write([&](store::Txn& txn) -> DWORD {
    if (txn.Prepare("SELECT 1 FROM form WHERE fold = ?").Bind(1, ToUtf8(FoldCase(name))).Step()) {
      return ERROR_FILE_EXISTS;
    }
    auto s = txn.Prepare(
        "INSERT INTO form(name, fold, flags, cx, cy, left, top, right, bottom) "
        "VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?)");
    s.Bind(1, ToUtf8(name)).Bind(2, ToUtf8(FoldCase(name)));
    BindForm(s, 3, form);
    s.Run();
    return ERROR_SUCCESS;
  });
  return rc == ERROR_SUCCESS ? TRUE : Fail(rc);
}

extern "C" BOOL WINAPI DeleteFormW(HANDLE hPrinter, LPWSTR pFormName) {
  if (!PrinterOf(hPrinter, true)) {
    return FALSE;
  }
  wstring name = Text(pFormName);
  // Deleting a built-in fails with ERROR_INVALID_PARAMETER, not the ERROR_FILE_EXISTS that
  // AddFormW gives for the same name.
  if (FindBuiltin(name)) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  DWORD rc = store::Write([&](store::Txn& txn) -> DWORD {
    txn.Prepare("DELETE FROM form WHERE fold = ?").Bind(1, ToUtf8(FoldCase(name))).Run();
    // When no row has that folded name, nothing changes and the name is reported invalid, so the
    // second delete of a form also fails.
    return txn.Changes() ? ERROR_SUCCESS : ERROR_INVALID_FORM_NAME;
  });
  return rc == ERROR_SUCCESS ? TRUE : Fail(rc);
}

extern "C" BOOL WINAPI GetFormW(HANDLE hPrinter,
                                LPWSTR pFormName,
                                DWORD Level,
                                LPBYTE pForm,
                                DWORD cbBuf,
                                LPDWORD pcbNeeded) {
  if (!PrinterOf(hPrinter, true)) {
    return FALSE;
  }
  if (Level != 1) {
    return Fail(ERROR_INVALID_LEVEL);
  }
  wstring name = Text(pFormName);
  Form form;
  // Built-ins are answered from the table alone; any other name is looked up in the store by its
  // folded form.
  if (const BuiltinForm* builtin = FindBuiltin(name)) {
    form = FromBuiltin(*builtin);
  } else {
    DWORD rc = store::Read([&](store::Txn& txn) -> DWORD {
      auto s = txn.Prepare(std::string("SELECT ") + kFormColumns + " FROM form WHERE fold = ?");
      s.Bind(1, ToUtf8(FoldCase(name)));
      if (!s.Step()) {
        return ERROR_INVALID_FORM_NAME;
      }
      form = ReadForm(s);
      return ERROR_SUCCESS;
    });
    if (rc != ERROR_SUCCESS) {
      return Fail(rc);
    }
  }
  // The builder is sized for one FORM_INFO_1W, and Emit decides whether the caller's buffer is
  // large enough and reports the size needed.
  InfoBuilder b(sizeof(FORM_INFO_1W));
  AddInfo(b, form);
  return b.Emit(pForm, cbBuf, pcbNeeded);
}

extern "C" BOOL WINAPI SetFormW(HANDLE hPrinter, LPWSTR pFormName, DWORD Level, LPBYTE pForm) {
  if (!PrinterOf(hPrinter, true)) {
    return FALSE;
  }
  if (Level != 1) {
    return Fail(ERROR_INVALID_LEVEL);
  }
  if (!pForm) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  wstring name = Text(pFormName);
  if (FindBuiltin(name)) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  // The caller's struct is copied, so pName can be filled in below without writing to the caller's
  // memory.
  FORM_INFO_1W form = *reinterpret_cast<const FORM_INFO_1W*>(pForm);
  // When pName is null, the name being changed takes its place, so CheckForm's name check passes.
  // Any pName given is only validated: the UPDATE never changes the stored name, only the row
  // whose folded name matches pFormName.
  if (!form.pName) {
    form.pName = pFormName;  // the name stays; only size and area change
  }
  if (DWORD rc = CheckForm(form); rc != ERROR_SUCCESS) {
    return Fail(rc);
  }
  DWORD rc = store::Write([&](store::Txn& txn) -> DWORD {
    auto s = txn.Prepare(
        "UPDATE form SET flags = ?, cx = ?, cy = ?, left = ?, top = ?, right = ?, bottom = ? "
        "WHERE fold = ?");
    BindForm(s, 1, form);
    // Parameter 8 is the WHERE clause's folded name, which comes after BindForm's seven values.
    s.Bind(8, ToUtf8(FoldCase(name)));
    s.Run();
    // If no stored form has that name, nothing changes and the call fails with
    // ERROR_INVALID_FORM_NAME.
    return txn.Changes() ? ERROR_SUCCESS : ERROR_INVALID_FORM_NAME;
  });
  return rc == ERROR_SUCCESS ? TRUE : Fail(rc);
}

extern "C" BOOL WINAPI EnumFormsW(HANDLE hPrinter,
                                  DWORD Level,
                                  LPBYTE pForm,
                                  DWORD cbBuf,
                                  LPDWORD pcbNeeded,
                                  LPDWORD pcReturned) {
  // The count is cleared before any check, so every failure path leaves the caller with 0.
  if (pcReturned) {
    *pcReturned = 0;
  }
  if (!PrinterOf(hPrinter, true)) {
    return FALSE;
  }
  if (Level != 1) {
    return Fail(ERROR_INVALID_LEVEL);
  }
  if (!pcReturned) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  // Built-ins come first in table order, followed by stored forms in ascending id order; this is
  // why the first record is always "Letter".
  InfoBuilder b(sizeof(FORM_INFO_1W));
  for (const BuiltinForm& f : kBuiltinForms) {
    AddInfo(b, FromBuiltin(f));
  }
  DWORD rc = store::Read([&](store::Txn& txn) -> DWORD {
    auto s = txn.Prepare(std::string("SELECT ") + kFormColumns + " FROM form ORDER BY id");
    while (s.Step()) {
      AddInfo(b, ReadForm(s));
    }
    return ERROR_SUCCESS;
  });
  if (rc != ERROR_SUCCESS) {
    return Fail(rc);
  }
  return b.Emit(pForm, cbBuf, pcbNeeded, pcReturned);
}
