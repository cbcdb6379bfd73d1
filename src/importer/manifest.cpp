/*
 * Turns an import manifest into indented JSON text, builds one back from parsed JSON, and picks
 * the ledger key that belongs to it. Writing passes one Writer from the manifest down to patients,
 * groups and file names; it appends to a single string and tracks depth and commas, so opens and
 * closes must pair up. Reading passes one Reader down the same way. A wrong type does not stop the
 * functions at once: the Reader keeps the fault and DecodeManifest looks at it at the end,
 * dropping the partly filled manifest. A missing or null member is no fault and leaves the default
 * in place.
 */
#include "importer/manifest.h"

#include <climits>
#include <cmath>

#include "importer/ledger.h"
#include "importer/ledger_line.h"
#include "json/json_text.h"
#include "util/text.h"

namespace kelbar::importer {

using Json = nlohmann::json;

namespace {

// Appends the manifest text level by level. Strings go through the ledger's
// quoting (a fast path for plain ASCII, the shared JSON text rules otherwise).
class Writer {
 public:
  explicit Writer(std::string& out) : out_(out) {}

  // One first_ flag serves all levels: it is set here for the new level, and Close puts it right
  // for the level it returns to.
  void Open(char bracket) {
    out_ += bracket;
    ++depth_;
    first_ = true;
  }
  // Depth drops before the line break, so the bracket lines up with the line that opened it.
  // Afterwards first_ is false whatever happened inside: the closed value is itself an element of
  // the outer level, so the next one there needs a comma.
  void Close(char bracket) {
    --depth_;
    if (!first_) NewLine();
    out_ += bracket;
    first_ = false;
  }
  // Starts an element of the current list or object.
  void Next() {
    if (!first_) out_ += ',';
    NewLine();
    first_ = false;
  }
  // Calls Next itself, so a caller must not do so before a member; one value has to follow.
  void Name(std::string_view name) {
    Next();
    AppendQuoted(out_, name);
    out_ += ": ";
  }
  void String(std::string_view s) { AppendQuoted(out_, s); }
  // Neither quotes nor checks: the text must already be valid JSON.
  void Raw(std::string_view s) { out_ += s; }
  // An already indented JSON text placed at the current depth.
  void Nested(std::string_view text) {
    for (char c : text) {
      out_ += c;
      // Line feeds inside JSON strings are escaped, so one met here is layout. The dictionary is
      // placed at depth 1: its first line stays behind the name and its later lines move right by
      // 2 spaces.
      if (c == '\n') out_.append(2 * depth_, ' ');
    }
  }
  void StringList(const std::vector<std::string>& list) {
    if (list.empty()) return Raw("[]");
    Open('[');
    for (const auto& s : list) {
      Next();
      String(s);
    }
    Close(']');
  }

 private:
  void NewLine() {
    out_ += '\n';
    out_.append(2 * depth_, ' ');
  }
  std::string& out_;
  int depth_ = 0;
  bool first_ = true;
};

void WriteGroups(Writer& w, std::string_view name, const std::vector<MaterialGroup>& groups) {
  w.Name(name);
  if (groups.empty()) return w.Raw("[]");
  w.Open('[');
  for (const auto& g : groups) {
    w.Next();
    w.Open('{');
    w.Name("dir");
    w.String(g.dir);
    w.Name("files");
    // An empty file list becomes null, while an empty group list becomes []. Reader::List takes
    // null as no elements, so the group reads back with an empty list.
    if (g.files.empty()) {
      w.Raw("null");
    } else {
      w.StringList(g.files);
    }
    w.Close('}');
  }
  w.Close(']');
}

void WritePatient(Writer& w, const PatientManifest& p) {
  w.Open('{');
  w.Name("key");
  w.String(p.key);
  w.Name("dir");
  w.String(p.dir);
  // Left out when empty, unlike key and dir, which are written even then.
  auto optional = [&](std::string_view name, const std::string& v) {
    if (v.empty()) return;
    w.Name(name);
    w.String(v);
  };
  optional("patientsName", p.patientsName);
  optional("patientsID", p.patientsID);
  optional("patientsCertificate", p.patientsCertificate);
  WriteGroups(w, "documents", p.documents);
  WriteGroups(w, "dicomStudies", p.dicomStudies);
  WriteGroups(w, "pathologies", p.pathologies);
  WriteGroups(w, "videos", p.videos);
  WriteGroups(w, "images", p.images);
  w.Close('}');
}

// Decoding with JSON type checks; the first fault is kept.
class Reader {
 public:
  // The member name, else its first case-insensitive match.
  static const Json* Find(const Json& obj, std::string_view name) {
    // The exact name goes first, so that "host" wins over "Host" when both are present, whatever
    // their order.
    auto it = obj.find(name);
    if (it != obj.end()) return &*it;
    for (auto m = obj.begin(); m != obj.end(); ++m) {
      if (text::EqualsIgnoreCase(m.key(), name)) return &*m;
    }
    return nullptr;
  }

  // The error text doubles as the flag; Bad never stores an empty one.
  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }

  void Str(const Json& obj, std::string_view name, const std::string& path, std::string& out) {
    const Json* v = Find(obj, name);
    if (!v || v->is_null()) return;
    if (!v->is_string()) return Bad(path + std::string(name), "字符串", *v);
    out = v->get<std::string>();
  }
  // Numbers may arrive as doubles (the shared reader keeps every number
  // that way); a whole value in range is an integer.
  void Int(const Json& obj, std::string_view name, int& out) {
    const Json* v = Find(obj, name);
    if (!v || v->is_null()) return;
    if (!v->is_number()) return Bad(std::string(name), "整数", *v);
    const double d = v->get<double>();
    // Tested before the cast, because converting a double outside the range of int is undefined.
    // 3.0 is taken as 3 and 2.5 is refused; NaN is refused too, since it compares unequal even to
    // itself.
    if (d != std::floor(d) || d < INT_MIN || d > INT_MAX) {
      return Bad(std::string(name), "整数", *v);
    }
    out = static_cast<int>(d);
  }
  // Calls each(element, path) for every element of a list member.
  template <class F>
  void List(const Json& obj, std::string_view name, const std::string& path, F each) {
    const Json* v = Find(obj, name);
    if (!v || v->is_null()) return;
    std::string where = path + std::string(name);
    if (!v->is_array()) return Bad(where, "数组", *v);
    // Stops at the first fault. Paths grow on the way down, so a bad file name is reported as,
    // say, patients[2].documents[0].files[1].
    for (size_t i = 0; i < v->size() && ok(); ++i) {
      each((*v)[i], where + "[" + std::to_string(i) + "]");
    }
  }
  // False has two meanings: null, which is accepted and leaves the caller's value empty, or a
  // wrong type, which is recorded. Callers that must tell them apart ask ok().
  bool Object(const Json& v, const std::string& path) {
    if (v.is_object()) return true;
    if (!v.is_null()) Bad(path, "对象", v);
    return false;
  }

  void Bad(const std::string& path, const char* want, const Json& got) {
    // Later faults are often reached, since the members of one object are read without checking in
    // between; the one met first is reported.
    if (!ok()) return;
    error_ = "成员 " + path + " 的类型不对: 应为" + want + "，实为 " + got.type_name();
  }

 private:
  std::string error_;
};

std::vector<MaterialGroup> ReadGroups(Reader& r, const Json& p, std::string_view name,
                                      const std::string& path) {
  std::vector<MaterialGroup> out;
  r.List(p, name, path, [&](const Json& g, const std::string& where) {
    MaterialGroup group;
    if (r.Object(g, where)) {
      r.Str(g, "dir", where + ".", group.dir);
      r.List(g, "files", where + ".", [&](const Json& f, const std::string& fw) {
        // A null name keeps its place in the list as an empty string.
        if (f.is_null()) {
          group.files.emplace_back();
        } else if (!f.is_string()) {
          r.Bad(fw, "字符串", f);
        } else {
          group.files.push_back(f.get<std::string>());
        }
      });
    }
    // A null element is kept as well, as an empty group.
    out.push_back(std::move(group));
  });
  return out;
}

// Roughly the size of the text, so that a manifest of half a million file
// names is built without repeated reallocation.
size_t EstimateSize(const ImportManifest& m) {
  size_t n = 1024 + m.unsupported.size() * 128;
  for (const auto& p : m.patients) {
    n += 512 + 3 * p.key.size();
    // A further kind of material has to be added here, in WritePatient and in DecodeManifest.
    for (const auto* list : {&p.documents, &p.dicomStudies, &p.pathologies, &p.videos, &p.images}) {
      for (const auto& g : *list) {
        n += 64 + g.dir.size();
        // A file name stands at depth 6: 12 spaces, a line feed, two quotes and a comma make the
        // 16. Escapes and the dictionary are not counted, which costs at most a reallocation.
        for (const auto& f : g.files) n += 16 + f.size();
      }
    }
  }
  return n;
}

}  // namespace

std::string EncodeManifest(const ImportManifest& m) {
  std::string out;
  out.reserve(EstimateSize(m));
  Writer w(out);
  w.Open('{');
  w.Name("version");
  w.Raw(std::to_string(m.version));
  w.Name("createdAt");
  w.String(m.createdAt);
  w.Name("host");
  w.String(m.host);
  w.Name("moduleId");
  w.String(m.moduleId);
  w.Name("root");
  w.String(m.root);
  w.Name("ledgerKey");
  w.String(m.ledgerKey);
  if (m.dictionary) {
    w.Name("dictionary");
    w.Nested(jsonfmt::Indent(*m.dictionary));
  }
  w.Name("patients");
  if (m.patients.empty()) {
    w.Raw("[]");
  } else {
    w.Open('[');
    for (const auto& p : m.patients) {
      w.Next();
      WritePatient(w, p);
    }
    w.Close(']');
  }
  w.Name("unsupported");
  if (m.unsupported.empty()) {
    w.Raw("[]");
  } else {
    w.Open('[');
    for (const auto& u : m.unsupported) {
      w.Next();
      w.Open('{');
      w.Name("path");
      w.String(u.path);
      w.Name("reason");
      w.String(u.reason);
      w.Close('}');
    }
    w.Close(']');
  }
  w.Close('}');
  return out;
}

Result<ImportManifest> DecodeManifest(const Json& j) {
  Reader r;
  ImportManifest m;
  if (!r.Object(j, "manifest")) {
    if (!r.ok()) return Fail(r.error());
    return m;  // null: everything empty
  }
  r.Int(j, "version", m.version);
  r.Str(j, "createdAt", "", m.createdAt);
  r.Str(j, "host", "", m.host);
  r.Str(j, "moduleId", "", m.moduleId);
  r.Str(j, "root", "", m.root);
  r.Str(j, "ledgerKey", "", m.ledgerKey);
  // Taken over with any JSON type, without a check by the Reader.
  if (const Json* d = Reader::Find(j, "dictionary"); d && !d->is_null()) m.dictionary = *d;
  r.List(j, "patients", "", [&](const Json& p, const std::string& where) {
    PatientManifest pm;
    if (r.Object(p, where)) {
      std::string prefix = where + ".";
      r.Str(p, "key", prefix, pm.key);
      r.Str(p, "dir", prefix, pm.dir);
      r.Str(p, "patientsName", prefix, pm.patientsName);
      r.Str(p, "patientsID", prefix, pm.patientsID);
      r.Str(p, "patientsCertificate", prefix, pm.patientsCertificate);
      pm.documents = ReadGroups(r, p, "documents", prefix);
      pm.dicomStudies = ReadGroups(r, p, "dicomStudies", prefix);
      pm.pathologies = ReadGroups(r, p, "pathologies", prefix);
      pm.videos = ReadGroups(r, p, "videos", prefix);
      pm.images = ReadGroups(r, p, "images", prefix);
    }
    m.patients.push_back(std::move(pm));
  });
  r.List(j, "unsupported", "", [&](const Json& u, const std::string& where) {
    UnclassifiedItem item;
    if (r.Object(u, where)) {
      r.Str(u, "path", where + ".", item.path);
      r.Str(u, "reason", where + ".", item.reason);
    }
    m.unsupported.push_back(std::move(item));
  });
  if (!r.ok()) return Fail(r.error());
  return m;
}

// A key stored in the manifest wins, and host is then not used. Otherwise the key is derived from
// the host passed in, not from m.host. The stored key is returned as it stands; NewLedger is where
// CheckLedgerKey is applied.
std::string ManifestLedgerKey(const ImportManifest& m, std::string_view host) {
  if (!m.ledgerKey.empty()) return m.ledgerKey;
  return ComputeLedgerKey(host, m.moduleId, m.root);
}

}  // namespace kelbar::importer
