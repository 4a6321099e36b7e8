// The ActiveX controls on the sheets of a Workbook stream, by the names
// Excel binds their events to: a control's name is its shape's, kept in the
// sheet's drawing, not in the control's own data.
#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "excel/excel.h"

namespace sifter::excel {

namespace {

constexpr uint16_t kRecMsoDrawing = 0x00EC;
constexpr uint16_t kRecObj = 0x005D;

// OfficeArt records of a sheet's drawing.
constexpr uint16_t kArtSpContainer = 0xF004;
constexpr uint16_t kArtFOPT = 0xF00B;
constexpr uint16_t kArtTertiaryFOPT = 0xF122;
constexpr uint16_t kArtClientData = 0xF011;
constexpr uint16_t kPropWzName = 0x0380;

// OBJ sub-records.
constexpr uint16_t kFtEnd = 0x0000;
constexpr uint16_t kFtCmo = 0x0015;
constexpr uint16_t kFtPioGrbit = 0x0008;
constexpr uint16_t kPioControl = 0x0010;  // fCtl: the picture is an ActiveX control

// Whether an OBJ record's body says it holds an ActiveX control: a picture
// object whose FtPioGrbit has fCtl.
bool holdsControl(common::ByteView body) {
  if (body.size() < 4 + 0x12 || common::LE16(body.data()) != kFtCmo) return false;
  size_t at = 0;
  while (at + 4 <= body.size()) {
    const uint16_t ft = common::LE16(body.data() + at), cb = common::LE16(body.data() + at + 2);
    if (ft == kFtEnd) return false;
    if (ft == kFtPioGrbit) return cb >= 2 && at + 6 <= body.size() && (common::LE16(body.data() + at + 4) & kPioControl);
    at += 4 + size_t(cb);
  }
  return false;
}

// The wzName of a property table (the record's body, `count` properties):
// the complex data of the properties follow the table in its order.
std::string nameOf(common::ByteView body, size_t count) {
  if (count > body.size() / 6) return std::string();
  size_t complexAt = count * 6;
  for (size_t i = 0; i < count; ++i) {
    const uint16_t opid = common::LE16(body.data() + i * 6);
    const uint32_t op = common::LE32(body.data() + i * 6 + 2);
    const bool complex = opid & 0x8000;
    if ((opid & 0x3FFF) == kPropWzName && complex) {
      if (op > body.size() - complexAt) return std::string();
      size_t units = 0;
      while (units * 2 + 1 < op && (body[complexAt + units * 2] | body[complexAt + units * 2 + 1]) != 0) ++units;
      auto name = common::Unicode2String(body.subspan(complexAt, units * 2));
      return name ? *name : std::string();
    }
    if (complex) {
      if (op > body.size() - complexAt) return std::string();
      complexAt += op;
    }
  }
  return std::string();
}

// The names of the control shapes of one sheet's drawing: each shape whose
// client data (where Excel cuts the drawing for the shape's OBJ record)
// ends where a control's OBJ record stands. The walk goes through every
// record in order, into containers, so that a property table belongs to the
// last shape begun.
void sheetControls(common::ByteView drawing, const std::map<size_t, bool>& objects, std::vector<std::string>& names) {
  if (objects.empty()) return;
  std::string shape;
  size_t at = 0;
  while (at + 8 <= drawing.size()) {
    const uint16_t verInstance = common::LE16(drawing.data() + at);
    const uint16_t type = common::LE16(drawing.data() + at + 2);
    const uint32_t len = common::LE32(drawing.data() + at + 4);
    const size_t body = at + 8;
    if ((verInstance & 0x000F) == 0x000F) {  // a container: its records follow
      if (type == kArtSpContainer) shape.clear();
      at = body;
      continue;
    }
    if (len > drawing.size() - body) break;
    if (type == kArtFOPT || type == kArtTertiaryFOPT) {
      std::string name = nameOf(drawing.subspan(body, len), verInstance >> 4);
      if (!name.empty()) shape = std::move(name);
    } else if (type == kArtClientData) {
      auto obj = objects.find(body + len);
      if (obj != objects.end() && obj->second && !shape.empty()) names.push_back(shape);
    }
    at = body + len;
  }
}

}  // namespace

std::vector<std::string> ControlNames(common::ByteView stream) {
  std::vector<std::string> names;
  common::Bytes drawing;
  // Where in the drawing each OBJ record came, and whether it holds a control.
  std::map<size_t, bool> objects;
  bool inDrawing = false;
  // 1 in a sheet's substream, 2 in a chart's inside it (whose records are
  // the chart's own).
  int depth = 0;
  size_t at = 0;
  while (at + 4 <= stream.size()) {
    const uint16_t type = common::LE16(stream.data() + at), size = common::LE16(stream.data() + at + 2);
    if (size > stream.size() - at - 4) break;
    const common::ByteView body = stream.subspan(at + 4, size);
    at += 4 + size_t(size);
    if (type == kRecBOF || type == kRecEOF) {
      if (type == kRecBOF ? depth++ == 0 : --depth <= 0) {
        sheetControls(common::View(drawing), objects, names);
        drawing.clear();
        objects.clear();
        depth = std::max(depth, 0);
      }
      inDrawing = false;
      continue;
    }
    if (depth != 1) continue;
    if (type == kRecMsoDrawing || (type == kRecContinue && inDrawing)) {
      drawing.insert(drawing.end(), body.begin(), body.end());
      inDrawing = true;
      continue;
    }
    inDrawing = false;
    if (type == kRecObj) objects.emplace(drawing.size(), holdsControl(body));
  }
  sheetControls(common::View(drawing), objects, names);
  return names;
}

}  // namespace sifter::excel
