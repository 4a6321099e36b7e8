// Large ordinary documents as office applications write them: a Word
// document with pictures pasted from Paint (each an embedded OLE object
// whose \1Ole10Native stream holds a 1920x1080 bitmap, 6 MiB), and a
// workbook that links other workbooks, with Excel's copy of their cells in
// its external-link parts. Nothing in them is a threat; the scan must read
// them through. With `threat`, the same documents carry one of the
// extended attacks as well (an Equation Editor object after the pictures,
// a DDE link after the linked workbooks).
#pragma once

#include <zlib.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/cfb_builder.h"
#include "tests/package_cost_builder.h"

namespace sifter::testing {

namespace ordinary {

inline Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }
inline void put16(Bytes& b, uint32_t v) {
  b.push_back(uint8_t(v));
  b.push_back(uint8_t(v >> 8));
}
inline void put32(Bytes& b, uint32_t v) {
  put16(b, v & 0xFFFF);
  put16(b, v >> 16);
}
inline std::string decl() { return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"; }
inline std::string officeRel(const char* kind) {
  return std::string("http://schemas.openxmlformats.org/officeDocument/2006/relationships/") + kind;
}

// A 24-bit bitmap file of a drawing on white: a few filled shapes and, at
// about every `speckle`-th byte, a byte of noise (as a photo pasted into
// Paint has), which sets how well it packs.
inline Bytes Bitmap(uint32_t width, uint32_t height, uint32_t speckle, uint32_t seed) {
  const uint32_t row = (width * 3 + 3) & ~3u;
  const uint32_t pixels = row * height;
  Bytes b;
  b.reserve(54 + pixels);
  b.push_back('B');
  b.push_back('M');
  put32(b, 54 + pixels);
  put32(b, 0);
  put32(b, 54);
  put32(b, 40);
  put32(b, width);
  put32(b, height);
  put16(b, 1);
  put16(b, 24);
  put32(b, 0);
  put32(b, pixels);
  put32(b, 2835);
  put32(b, 2835);
  put32(b, 0);
  put32(b, 0);
  b.resize(54 + size_t(pixels), 0xFF);
  for (uint32_t y = 0; y < height; ++y) {
    uint8_t* line = b.data() + 54 + size_t(y) * row;
    for (uint32_t x = 0; x < width; ++x) {
      uint8_t* p = line + x * 3;
      if (x > width / 8 && x < width / 3 && y > height / 5 && y < height / 2) p[0] = 0x30, p[1] = 0x60, p[2] = 0xE0;
      if ((x - width / 2) * (x - width / 2) + (y - height / 2) * (y - height / 2) < height * height / 16)
        p[0] = 0x20, p[1] = 0xB0, p[2] = 0x40;
    }
  }
  uint32_t r = seed * 2654435761u + 1;
  for (size_t i = 54; i < b.size(); i += speckle) {
    r ^= r << 13;
    r ^= r >> 17;
    r ^= r << 5;
    b[i + (r >> 8) % speckle % (b.size() - i)] = uint8_t(r);
  }
  return b;
}

// The OLE object Word makes of a picture pasted from Paint: the class of
// Paint's picture, and the bitmap file in \1Ole10Native after its length.
inline Bytes PaintObject(const Bytes& bitmap) {
  Bytes native;
  put32(native, uint32_t(bitmap.size()));
  native.insert(native.end(), bitmap.begin(), bitmap.end());
  Bytes compObj = {1, 0, 0xFE, 0xFF, 3, 0x0A, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF};
  const uint8_t paint[16] = {0x0A, 0, 3, 0, 0, 0, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46};
  compObj.insert(compObj.end(), paint, paint + 16);
  for (const char* s : {"Bitmap Image", "PBrush", "PBrush"}) {
    put32(compObj, uint32_t(std::string(s).size() + 1));
    compObj.insert(compObj.end(), s, s + std::string(s).size() + 1);
  }
  put32(compObj, 0x71B239F4);
  for (int i = 0; i < 3; ++i) put32(compObj, 0);
  CfbLayout layout;
  Bytes object = BuildCfb(CfbNode::Storage("Root Entry", {CfbNode::Stream("\x01Ole10Native", std::move(native)),
                                                          CfbNode::Stream("\x01" "CompObj", std::move(compObj)),
                                                          CfbNode::Stream("\x03ObjInfo", Bytes{0, 0, 3, 0, 4, 0})}),
                          {}, &layout);
  std::copy(paint, paint + 16, object.begin() + layout.EntryOffset(0) + 80);
  return object;
}

// A PNG of one white pixel: the preview Word keeps beside each object.
inline Bytes PreviewPng() {
  Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  auto chunk = [&png](const char* type, const Bytes& data) {
    Bytes body(type, type + 4);
    body.insert(body.end(), data.begin(), data.end());
    const uint32_t n = uint32_t(data.size()), crc = uint32_t(crc32(0, body.data(), uInt(body.size())));
    for (int s = 24; s >= 0; s -= 8) png.push_back(uint8_t(n >> s));
    png.insert(png.end(), body.begin(), body.end());
    for (int s = 24; s >= 0; s -= 8) png.push_back(uint8_t(crc >> s));
  };
  chunk("IHDR", {0, 0, 0, 1, 0, 0, 0, 1, 8, 2, 0, 0, 0});
  Bytes raw = {0, 0xFF, 0xFF, 0xFF}, packed(64);
  uLongf size = uLongf(packed.size());
  compress(packed.data(), &size, raw.data(), uLong(raw.size()));
  packed.resize(size);
  chunk("IDAT", packed);
  chunk("IEND", {});
  return png;
}

}  // namespace ordinary

// A Word document of a few paragraphs and `pictures` pasted Paint pictures
// (bitmaps of 1920x1080 that pack about 100:1 with `speckle` 950, 8:1
// with 22). With `threat`, an Equation Editor object follows them, padded
// with zeros to a little more than a picture.
inline Bytes PaintPicturesDocument(size_t pictures, uint32_t speckle, bool threat = false) {
  using namespace ordinary;
  std::string types = decl() +
                      "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
                      "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
                      "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
                      "<Default Extension=\"png\" ContentType=\"image/png\"/>"
                      "<Default Extension=\"bin\" ContentType=\"application/vnd.openxmlformats-officedocument.oleObject\"/>"
                      "<Override PartName=\"/word/document.xml\" "
                      "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/>"
                      "</Types>";
  std::string rels;
  std::string body;
  std::vector<ZipPart> parts;
  const size_t objects = pictures + (threat ? 1 : 0);
  for (size_t i = 1; i <= objects; ++i) {
    const std::string n = std::to_string(i);
    const bool equation = threat && i == objects;
    rels += "<Relationship Id=\"rIdImg" + n + "\" Type=\"" + officeRel("image") + "\" Target=\"media/image" + n +
            ".png\"/><Relationship Id=\"rIdOle" + n + "\" Type=\"" + officeRel("oleObject") +
            "\" Target=\"embeddings/oleObject" + n + ".bin\"/>";
    body += "<w:p><w:r><w:t xml:space=\"preserve\">Figure " + n + ": the floor plan of the new office, as drawn. </w:t></w:r></w:p>"
            "<w:p><w:r><w:object w:dxaOrig=\"28800\" w:dyaOrig=\"16200\"><v:shape id=\"_x0000_i10" + n +
            "\" type=\"#_x0000_t75\" style=\"width:450pt;height:253pt\" o:ole=\"\"><v:imagedata r:id=\"rIdImg" + n +
            "\" o:title=\"\"/></v:shape><o:OLEObject Type=\"Embed\" ProgID=\"" + (equation ? "Equation.3" : "PBrush") +
            "\" ShapeID=\"_x0000_i10" + n + "\" DrawAspect=\"Content\" ObjectID=\"_17000000" + n + "\" r:id=\"rIdOle" +
            n + "\"/></w:object></w:r></w:p>";
    parts.push_back({"word/media/image" + n + ".png", PreviewPng()});
    parts.push_back({"word/embeddings/oleObject" + n + ".bin",
                     equation ? EmbeddedObject(6400000, true) : PaintObject(Bitmap(1920, 1080, speckle, uint32_t(i)))});
  }
  const std::string document =
      decl() +
      "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" "
      "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\" "
      "xmlns:v=\"urn:schemas-microsoft-com:vml\" xmlns:o=\"urn:schemas-microsoft-com:office:office\"><w:body>"
      "<w:p><w:r><w:t>The new office</w:t></w:r></w:p>" +
      body + "<w:sectPr/></w:body></w:document>";
  std::vector<ZipPart> all = {
      {"[Content_Types].xml", text(types)},
      {"_rels/.rels",
       text(decl() + "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                     "<Relationship Id=\"rId1\" Type=\"" + officeRel("officeDocument") +
            "\" Target=\"word/document.xml\"/></Relationships>")},
      {"word/document.xml", text(document)},
      {"word/_rels/document.xml.rels",
       text(decl() + "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">" + rels +
            "</Relationships>")}};
  all.insert(all.end(), parts.begin(), parts.end());
  return costdetail::zipOf(all);
}

// A workbook whose sheet sums cells of `links` other workbooks, each linked
// through an external-link part that holds Excel's copy of `cells` of its
// cells (numbers in rows of ten). With `threat`, a DDE link to a command
// follows them.
inline Bytes LinkedWorkbooks(size_t links, size_t cells, bool threat = false) {
  using namespace ordinary;
  const char* ns = "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
                   "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"";
  const size_t all = links + (threat ? 1 : 0);
  std::string types = decl() +
                      "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
                      "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
                      "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
                      "<Override PartName=\"/xl/workbook.xml\" "
                      "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>"
                      "<Override PartName=\"/xl/worksheets/sheet1.xml\" "
                      "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>";
  std::string workbookRels = "<Relationship Id=\"rId1\" Type=\"" + officeRel("worksheet") +
                             "\" Target=\"worksheets/sheet1.xml\"/>";
  std::string references, formulas;
  std::vector<ZipPart> parts;
  uint32_t r = 12345;
  for (size_t i = 1; i <= all; ++i) {
    const std::string n = std::to_string(i);
    const bool dde = threat && i == all;
    types += "<Override PartName=\"/xl/externalLinks/externalLink" + n +
             ".xml\" ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.externalLink+xml\"/>";
    workbookRels += "<Relationship Id=\"rIdLink" + n + "\" Type=\"" + officeRel("externalLink") +
                    "\" Target=\"externalLinks/externalLink" + n + ".xml\"/>";
    references += "<externalReference r:id=\"rIdLink" + n + "\"/>";
    if (dde) {
      // With the values it last got cached, a part larger than the others.
      std::string link = decl() + "<externalLink " + ns +
                         "><ddeLink ddeService=\"powershell.exe\" ddeTopic=\"-nop -w hidden -c calc.exe\"><ddeItems>"
                         "<ddeItem name=\"R1C1:R" + std::to_string(cells / 10 + 200) + "C10\" advise=\"1\">"
                         "<values rows=\"" + std::to_string(cells / 10 + 200) + "\" cols=\"10\">";
      link.reserve(cells * 40);
      for (size_t c = 0; c < cells + 2000; ++c) {
        r = r * 1103515245u + 12345u;
        link += "<value><val>" + std::to_string((r >> 8) % 1000000) + "</val></value>";
      }
      link += "</values></ddeItem></ddeItems></ddeLink></externalLink>";
      parts.push_back({"xl/externalLinks/externalLink" + n + ".xml", text(link)});
      continue;
    }
    formulas += "<c r=\"A" + n + "\"><f>SUM([" + n + "]Sheet1!A1:J10)</f><v>0</v></c>";
    std::string link = decl() + "<externalLink " + ns +
                       "><externalBook r:id=\"rId1\"><sheetNames><sheetName val=\"Sheet1\"/></sheetNames>"
                       "<sheetDataSet><sheetData sheetId=\"0\">";
    link.reserve(cells * 36);
    const char* cols = "ABCDEFGHIJ";
    for (size_t c = 0; c < cells; ++c) {
      const std::string row = std::to_string(c / 10 + 1);
      if (c % 10 == 0) link += "<row r=\"" + row + "\">";
      r = r * 1103515245u + 12345u;
      link += std::string("<cell r=\"") + cols[c % 10] + row + "\"><v>" + std::to_string((r >> 4) % 100000000) +
              "</v></cell>";
      if (c % 10 == 9 || c + 1 == cells) link += "</row>";
    }
    link += "</sheetData></sheetDataSet></externalBook></externalLink>";
    parts.push_back({"xl/externalLinks/externalLink" + n + ".xml", text(link)});
    parts.push_back({"xl/externalLinks/_rels/externalLink" + n + ".xml.rels",
                     text(decl() + "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                                   "<Relationship Id=\"rId1\" Type=\"" + officeRel("externalLinkPath") +
                          "\" Target=\"file:///C:\\Figures\\branch" + n + ".xlsx\" TargetMode=\"External\"/>"
                          "</Relationships>")});
  }
  types += "</Types>";
  std::vector<ZipPart> zip = {
      {"[Content_Types].xml", text(types)},
      {"_rels/.rels",
       text(decl() + "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                     "<Relationship Id=\"rId1\" Type=\"" + officeRel("officeDocument") +
            "\" Target=\"xl/workbook.xml\"/></Relationships>")},
      {"xl/workbook.xml", text(decl() + "<workbook " + ns +
                               "><sheets><sheet name=\"Totals\" sheetId=\"1\" r:id=\"rId1\"/></sheets>"
                               "<externalReferences>" + references + "</externalReferences></workbook>")},
      {"xl/_rels/workbook.xml.rels",
       text(decl() + "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">" +
            workbookRels + "</Relationships>")},
      {"xl/worksheets/sheet1.xml",
       text(decl() + "<worksheet " + ns + "><sheetData><row r=\"1\">" + formulas + "</row></sheetData></worksheet>")}};
  zip.insert(zip.end(), parts.begin(), parts.end());
  return costdetail::zipOf(zip);
}

}  // namespace sifter::testing
