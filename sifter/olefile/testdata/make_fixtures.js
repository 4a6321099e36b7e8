// Writes the committed compound-file fixtures of the olefile tests.
//
// The compound files come from the npm package cfb (an independent CFB
// writer); the VBA projects inside them are laid out here record by record
// as MS-OVBA describes them (dir stream, PROJECT, PROJECTwm, _VBA_PROJECT,
// module streams with a performance-cache prefix), and their containers are
// compressed by the MS-OVBA 2.4.1.3 algorithm written out below, which is
// checked against the published examples of MS-OVBA 3.2 before anything is
// written. The engine's own code plays no part; the tests read these files
// with the engine and compare with python3-olefile and ClamAV's sigtool.
//
// Run (needs network once for npm):
//   mkdir /tmp/cfbfix && cd /tmp/cfbfix && npm install cfb@1.2.2
//   NODE_PATH=/tmp/cfbfix/node_modules node make_fixtures.js <outdir>
'use strict';
const CFB = require('cfb');
const fs = require('fs');
const path = require('path');
const zlib = require('zlib');

// ---------------------------------------------------------------------------
// MS-OVBA 2.4.1.3 compression.

function copyTokenHelp(difference) {
  let bitCount = 0;
  while ((1 << bitCount) < difference) bitCount++;
  if (bitCount < 4) bitCount = 4;
  return {bitCount, maximumLength: (0xFFFF >> bitCount) + 3};
}

function compress(src) {
  const out = [0x01];
  let dcur = 0;
  while (dcur < src.length) {
    const cstart = out.length;
    const dstart = dcur;
    const cend = cstart + 4098;
    const dend = Math.min(dstart + 4096, src.length);
    out.push(0, 0);
    let full = false;
    while (!full && dcur < dend && out.length < cend) {
      const flagIndex = out.length;
      out.push(0);
      let flags = 0;
      for (let i = 0; i < 8 && !full; i++) {
        if (!(dcur < dend && out.length < cend)) break;
        let best = 0, bestCandidate = 0;
        for (let cand = dcur - 1; cand >= dstart; cand--) {
          let c = cand, d = dcur, len = 0;
          while (d < dend && src[c] === src[d]) { c++; d++; len++; }
          if (len > best) { best = len; bestCandidate = cand; }
        }
        if (best >= 3) {
          const h = copyTokenHelp(dcur - dstart);
          const length = Math.min(best, h.maximumLength);
          const offset = dcur - bestCandidate;
          if (out.length + 1 < cend) {
            const token = ((offset - 1) << (16 - h.bitCount)) | (length - 3);
            out.push(token & 0xFF, (token >> 8) & 0xFF);
            dcur += length;
            flags |= 1 << i;
          } else {
            full = true;
          }
        } else if (out.length < cend) {
          out.push(src[dcur++]);
        } else {
          full = true;
        }
      }
      out[flagIndex] = flags;
    }
    let compressed = 1;
    if (dcur < dend) {
      // Raw chunk: 4096 bytes of input, zero-padded.
      out.length = cstart + 2;
      for (let k = 0; k < 4096; k++) out.push(dstart + k < dend ? src[dstart + k] : 0);
      dcur = dend;
      compressed = 0;
    }
    const size = out.length - cstart;
    const header = ((size - 3) & 0x0FFF) | 0x3000 | (compressed << 15);
    out[cstart] = header & 0xFF;
    out[cstart + 1] = header >> 8;
  }
  return Buffer.from(out);
}

function hex(b) { return Buffer.from(b).toString('hex').toUpperCase().match(/../g).join(' '); }
function expectCompress(text, want) {
  const got = hex(compress(Buffer.from(text, 'latin1')));
  if (got !== want) throw new Error('compressor disagrees with MS-OVBA 3.2 for ' + text + ': ' + got);
}
expectCompress('abcdefghijklmnopqrstuv.',
    '01 19 B0 00 61 62 63 64 65 66 67 68 00 69 6A 6B 6C 6D 6E 6F 70 00 71 72 73 74 75 76 2E');
expectCompress('#aaabcdefaaaaghijaaaaaklaaamnopqaaaaaaaaaaaarstuvwxyzaaa',
    '01 2F B0 00 23 61 61 61 62 63 64 65 82 66 00 70 61 67 68 69 6A 01 38 08 61 6B 6C 00 20 6D 6E ' +
    '6F 70 06 71 02 70 04 00 72 73 74 75 76 10 77 78 79 7A 00 2C');

// ---------------------------------------------------------------------------
// Text in a project's code page. Node has no GBK encoder, so the few Chinese
// texts of the 936 project are given as their GBK bytes.

const GBK = {
  '模块1': 'c4a3bfe931',
  '这是一个测试模块': 'd5e2cac7d2bbb8f6b2e2cad4c4a3bfe9',
  '你好，世界': 'c4e3bac3a3accac0bde7',
  '打开工作簿时运行': 'b4f2bfaab9a4d7f7b2becab1d4cbd0d0',
};
function mbcs(text, codePage) {
  if (codePage === 1252) return Buffer.from(text, 'latin1');
  let out = [];
  let rest = text;
  while (rest.length) {
    const key = Object.keys(GBK).find((k) => rest.startsWith(k));
    if (key) {
      out.push(Buffer.from(GBK[key], 'hex'));
      rest = rest.slice(key.length);
    } else {
      if (rest.charCodeAt(0) > 0x7F) throw new Error('no GBK bytes for ' + rest[0]);
      out.push(Buffer.from(rest[0], 'latin1'));
      rest = rest.slice(1);
    }
  }
  return Buffer.concat(out);
}
const utf16 = (s) => Buffer.from(s, 'utf16le');

// ---------------------------------------------------------------------------
// The dir stream, MS-OVBA 2.3.4.2.

class Rec {
  constructor() { this.parts = []; }
  u16(v) { const b = Buffer.alloc(2); b.writeUInt16LE(v); this.parts.push(b); return this; }
  u32(v) { const b = Buffer.alloc(4); b.writeUInt32LE(v >>> 0); this.parts.push(b); return this; }
  bytes(b) { this.parts.push(Buffer.from(b)); return this; }
  block(b) { return this.u32(b.length).bytes(b); }
  buf() { return Buffer.concat(this.parts); }
}

function dirStream(p) {
  const cp = p.codePage;
  const r = new Rec();
  r.u16(0x0001).u32(4).u32(p.sysKind === undefined ? 1 : p.sysKind);
  if (p.compatVersion) r.u16(0x004A).u32(4).u32(p.compatVersion);
  r.u16(0x0002).u32(4).u32(p.lcid || 0x0409);
  r.u16(0x0014).u32(4).u32(p.lcid || 0x0409);
  r.u16(0x0003).u32(2).u16(cp);
  r.u16(0x0004).block(mbcs(p.name, cp));
  r.u16(0x0005).block(mbcs(p.docString || '', cp)).u16(0x0040).block(utf16(p.docString || ''));
  r.u16(0x0006).block(Buffer.alloc(0)).u16(0x003D).block(Buffer.alloc(0));
  r.u16(0x0007).u32(4).u32(0);
  r.u16(0x0008).u32(4).u32(0);
  r.u16(0x0009).u32(4).u32(0x5A6B7C8D).u16(0x0011);
  r.u16(0x000C).block(mbcs(p.constants || '', cp)).u16(0x003C).block(utf16(p.constants || ''));
  for (const ref of p.references) {
    r.u16(0x0016).block(mbcs(ref.name, cp)).u16(0x003E).block(utf16(ref.name));
    if (ref.kind === 'registered') {
      const libid = mbcs(ref.libid, cp);
      r.u16(0x000D).u32(4 + libid.length + 6).block(libid).u32(0).u16(0);
    } else if (ref.kind === 'project') {
      const abs = mbcs(ref.libidAbsolute, cp), rel = mbcs(ref.libidRelative, cp);
      r.u16(0x000E).u32(4 + abs.length + 4 + rel.length + 6).block(abs).block(rel).u32(1).u16(0);
    } else if (ref.kind === 'control') {
      // REFERENCEORIGINAL followed by its REFERENCECONTROL with an extended name.
      const orig = mbcs(ref.libidOriginal, cp);
      r.u16(0x0033).block(orig);
      const twiddled = mbcs(ref.libidTwiddled, cp), ext = mbcs(ref.libidExtended, cp);
      const nameExt = new Rec().u16(0x0016).block(mbcs(ref.name, cp)).u16(0x003E).block(utf16(ref.name)).buf();
      const tail = new Rec().u32(0).u16(0).bytes(Buffer.alloc(16, 0xAB)).u32(0).buf();
      r.u16(0x002F).u32(4 + twiddled.length + 6).block(twiddled).u32(0).u16(0);
      r.bytes(nameExt);
      r.u16(0x0030).u32(4 + ext.length + tail.length).block(ext).bytes(tail);
    } else {
      throw new Error('reference kind ' + ref.kind);
    }
  }
  r.u16(0x000F).u32(2).u16(p.modules.length);
  r.u16(0x0013).u32(2).u16(0xFFFF);
  for (const m of p.modules) {
    r.u16(0x0019).block(mbcs(m.name, cp));
    r.u16(0x0047).block(utf16(m.name));
    r.u16(0x001A).block(mbcs(m.name, cp)).u16(0x0032).block(utf16(m.name));
    r.u16(0x001C).block(mbcs(m.docString || '', cp)).u16(0x0048).block(utf16(m.docString || ''));
    r.u16(0x0031).u32(4).u32(m.cache.length);
    r.u16(0x001E).u32(4).u32(0);
    r.u16(0x002C).u32(2).u16(0xFFFF);
    r.u16(m.kind === 'bas' ? 0x0021 : 0x0022).u32(0);
    if (m.readOnly) r.u16(0x0025).u32(0);
    if (m.private) r.u16(0x0028).u32(0);
    r.u16(0x002B).u32(0);
  }
  r.u16(0x0010).u32(0);
  return r.buf();
}

// The PROJECT stream, MS-OVBA 2.3.1, with CR LF line ends.
function projectStream(p) {
  const lines = ['ID="{917DED54-440B-4FD1-A5C1-74ACF261E600}"'];
  for (const m of p.modules) {
    if (m.kind === 'dcls') lines.push('Document=' + m.name + '/&H00000000');
    else if (m.kind === 'bas') lines.push('Module=' + m.name);
    else if (m.kind === 'cls') lines.push('Class=' + m.name);
    else if (m.kind === 'frm') lines.push('BaseClass=' + m.name);
  }
  lines.push('Name="' + p.name + '"', 'HelpContextID="0"', 'VersionCompatible32="393222000"',
      'CMG="C9CB0D0E110E110E110E11"', 'DPB="D1D31517181718"', 'GC="DBD91D1E1E1E1E1E"', '',
      '[Host Extender Info]', '&H00000001={3832D640-CF90-11CF-8E43-00A0C911005A};VBE;&H00000000', '',
      '[Workspace]');
  for (const m of p.modules) lines.push(m.name + '=0, 0, 0, 0, C');
  return mbcs(lines.join('\r\n') + '\r\n', p.codePage);
}

// PROJECTwm, MS-OVBA 2.3.3: each module name in MBCS and in UTF-16.
function projectWmStream(p) {
  const parts = [];
  for (const m of p.modules) {
    parts.push(mbcs(m.name, p.codePage), Buffer.alloc(1), utf16(m.name), Buffer.alloc(2));
  }
  parts.push(Buffer.alloc(2));
  return Buffer.concat(parts);
}

// Adds a whole project: <base>/PROJECT, PROJECTwm and <base>/VBA/...
function addProject(cfb, base, p) {
  const vba = base + '/VBA';
  CFB.utils.cfb_add(cfb, base + '/PROJECT', projectStream(p));
  CFB.utils.cfb_add(cfb, base + '/PROJECTwm', projectWmStream(p));
  // _VBA_PROJECT, MS-OVBA 2.3.4.1: version 0xFFFF, no performance cache.
  CFB.utils.cfb_add(cfb, vba + '/_VBA_PROJECT', Buffer.from([0xCC, 0x61, 0xFF, 0xFF, 0x00, 0x00, 0x00]));
  CFB.utils.cfb_add(cfb, vba + '/dir', compress(dirStream(p)));
  for (const m of p.modules) {
    const source = mbcs(m.source.join('\r\n') + '\r\n', p.codePage);
    CFB.utils.cfb_add(cfb, vba + '/' + m.name, Buffer.concat([m.cache, compress(source)]));
  }
}

// A stand-in for the compiled cache that Office puts before the source.
function cache(n, seed) {
  const b = Buffer.alloc(n);
  for (let i = 0; i < n; i++) b[i] = (i * 7 + seed) & 0xFF;
  return b;
}

// Printable text that no MS-OVBA chunk can shrink, so one chunk is raw.
function incompressible(n, seed) {
  let x = seed >>> 0, s = '';
  while (s.length < n) {
    x = (Math.imul(x, 1103515245) + 12345) >>> 0;
    const c = 0x21 + ((x >>> 16) % 94);
    if (c !== 0x22) s += String.fromCharCode(c);
  }
  return s;
}

// Many lines of varied code, so the source spans several chunks and its
// stream is larger than the mini-stream cutoff.
function longBody(lines, seed) {
  const words = ['alpha', 'Bravo', 'charlie', 'Delta', 'echo', 'Foxtrot', 'golf', 'Hotel', 'india', 'Juliet'];
  let x = seed >>> 0;
  const pick = () => { x = (Math.imul(x, 1103515245) + 12345) >>> 0; return (x >>> 16); };
  const out = ['Sub Busy()', '    Dim total As Long'];
  for (let i = 0; i < lines; i++) {
    const a = words[pick() % 10], b = words[pick() % 10];
    out.push('    total = total + Len("' + a + b + pick() % 9973 + '") * ' + (pick() % 1000) + ' \' ' + b + i);
  }
  out.push('End Sub');
  return out;
}

function filler(n, seed) {
  const b = Buffer.alloc(n);
  let x = seed >>> 0;
  for (let i = 0; i < n; i++) {
    x = (Math.imul(x, 1664525) + 1013904223) >>> 0;
    b[i] = x >>> 24;
  }
  return b;
}

function newFile() {
  const cfb = CFB.utils.cfb_new();
  return cfb;
}

function write(cfb, out) {
  fs.writeFileSync(out, CFB.write(cfb, {type: 'buffer', fileType: 'cfb'}));
  console.log('wrote', out);
}

const stdole = {kind: 'registered', name: 'stdole',
  libid: '*\\G{00020430-0000-0000-C000-000000000046}#2.0#0#C:\\Windows\\System32\\stdole2.tlb#OLE Automation'};
const office = {kind: 'registered', name: 'Office',
  libid: '*\\G{2DF8D04C-5BFA-101B-BDE5-00AA0044DE52}#2.0#0#C:\\Program Files\\Common Files\\Microsoft Shared\\OFFICE16\\MSO.DLL#Microsoft Office 16.0 Object Library'};
const forms = {kind: 'control', name: 'MSForms',
  libidOriginal: '*\\G{0D452EE1-E08F-101A-852E-02608C4D0BB4}#2.0#0#C:\\Windows\\system32\\FM20.DLL#Microsoft Forms 2.0 Object Library',
  libidTwiddled: '*\\G{00000000-0000-0000-0000-000000000000}#0.0#0##',
  libidExtended: '*\\G{5A5C0F6B-0E5F-4A1B-9B1F-6D1B6C2E9A11}#2.0#0#C:\\Temp\\MSForms.exd#Microsoft Forms 2.0 Object Library'};
const normal = {kind: 'project', name: 'Normal',
  libidAbsolute: '*\\CNormal', libidRelative: '*\\CNormal'};

// ---------------------------------------------------------------------------
// The fixtures.

const outDir = process.argv[2] || __dirname;

// Word document, code page 1252, the dir stream without the compatibility
// version record (as Office 2010 and older write it).
function wordProject() {
  return {
    name: 'Project', codePage: 1252, references: [stdole, normal, forms, office],
    modules: [
      {name: 'ThisDocument', kind: 'dcls', cache: cache(0x2A0, 1), source: [
        'Attribute VB_Name = "ThisDocument"',
        'Attribute VB_Base = "1Normal.ThisDocument"',
        'Attribute VB_GlobalNameSpace = False',
        'Attribute VB_Creatable = False',
        'Attribute VB_PredeclaredId = True',
        'Attribute VB_Exposed = True',
        'Attribute VB_TemplateDerived = True',
        'Attribute VB_Customizable = True',
        'Private Sub Document_Open()',
        '    Dim greeting As String',
        '    greeting = "Grüße aus Köln, ça va?"',
        '',
        '    MsgBox greeting & _',
        '        " and welcome"',
        '    Call Module1.Helper',
        'End Sub']},
      {name: 'Module1', kind: 'bas', cache: cache(0x130, 2), readOnly: true, docString: 'helpers', source: [
        'Attribute VB_Name = "Module1"',
        'Attribute Helper.VB_ProcData.VB_Invoke_Func = "Normal.Module1.Helper"',
        'Public Sub Helper()',
        '    Dim i As Integer',
        '    For i = 1 To 10',
        '        Debug.Print "line " & i',
        '    Next i',
        'End Sub',
        'Function Twice(x As Long) As Long',
        '    Twice = x * 2',
        'End Function'].concat(longBody(320, 5))},
      {name: 'Class1', kind: 'cls', cache: cache(0x40, 3), private: true, source: [
        'Attribute VB_Name = "Class1"',
        'Attribute VB_GlobalNameSpace = False',
        'Attribute VB_Creatable = False',
        'Attribute VB_PredeclaredId = False',
        'Attribute VB_Exposed = False',
        'Private count As Long',
        'Public Sub Bump()',
        '    count = count + 1',
        'End Sub']},
      {name: 'OnlyAttributes', kind: 'bas', cache: cache(0x20, 4), source: [
        'Attribute VB_Name = "OnlyAttributes"']},
    ],
  };
}

{
  const cfb = newFile();
  CFB.utils.cfb_add(cfb, '/WordDocument', filler(6000, 11));
  CFB.utils.cfb_add(cfb, '/1Table', filler(1500, 12));
  CFB.utils.cfb_add(cfb, '/\u0005SummaryInformation', filler(300, 13));
  addProject(cfb, '/Macros', wordProject());
  write(cfb, path.join(outDir, 'vba_word_cp1252.doc'));
}

// Excel workbook, code page 936, the dir stream with the compatibility
// version record (as current Office writes it).
{
  const p = {
    name: 'VBAProject', codePage: 936, lcid: 0x0804, compatVersion: 0x00000072,
    references: [stdole, office],
    modules: [
      {name: 'ThisWorkbook', kind: 'dcls', cache: cache(0x3C0, 5), source: [
        'Attribute VB_Name = "ThisWorkbook"',
        'Attribute VB_Base = "0{00020819-0000-0000-C000-000000000046}"',
        'Attribute VB_GlobalNameSpace = False',
        'Attribute VB_Creatable = False',
        'Attribute VB_PredeclaredId = True',
        'Attribute VB_Exposed = True',
        'Attribute VB_TemplateDerived = False',
        'Attribute VB_Customizable = True',
        '\' 打开工作簿时运行',
        'Private Sub Workbook_Open()',
        '    MsgBox "你好，世界"',
        'End Sub']},
      {name: 'Sheet1', kind: 'dcls', cache: cache(0x200, 6), source: [
        'Attribute VB_Name = "Sheet1"',
        'Attribute VB_Base = "0{00020820-0000-0000-C000-000000000046}"',
        'Attribute VB_GlobalNameSpace = False',
        'Attribute VB_Creatable = False',
        'Attribute VB_PredeclaredId = True',
        'Attribute VB_Exposed = True']},
      {name: '模块1', kind: 'bas', cache: cache(0x90, 7), source: [
        'Attribute VB_Name = "模块1"',
        '\' 这是一个测试模块',
        'Sub Greet()',
        '    Range("A1").Value = "你好，世界"',
        'End Sub']},
    ],
  };
  const cfb = newFile();
  CFB.utils.cfb_add(cfb, '/Workbook', filler(5200, 21));
  CFB.utils.cfb_add(cfb, '/\u0005SummaryInformation', filler(200, 22));
  CFB.utils.cfb_add(cfb, '/\u0005DocumentSummaryInformation', filler(240, 23));
  addProject(cfb, '/_VBA_PROJECT_CUR', p);
  write(cfb, path.join(outDir, 'vba_excel_cp936.xls'));
}

// The VBA project part of an Office Open XML document (word/vbaProject.bin):
// the project directly under the root, compatibility record present.
{
  const p = {
    name: 'Project', codePage: 1252, compatVersion: 0x00000072, references: [stdole, normal],
    modules: [
      {name: 'ThisDocument', kind: 'dcls', cache: cache(0x100, 8), source: [
        'Attribute VB_Name = "ThisDocument"',
        'Attribute VB_Base = "1Normal.ThisDocument"',
        'Attribute VB_GlobalNameSpace = False',
        'Attribute VB_Creatable = False',
        'Attribute VB_PredeclaredId = True',
        'Attribute VB_Exposed = True']},
      {name: 'NewMacros', kind: 'bas', cache: cache(0x180, 9), source: [
        'Attribute VB_Name = "NewMacros"',
        'Sub AutoOpen()',
        '    Shell "cmd.exe /c echo hello", vbHide',
        'End Sub']},
    ],
  };
  const cfb = newFile();
  addProject(cfb, '', p);
  write(cfb, path.join(outDir, 'vbaProject.bin'));
}

// A Word document with a project of its own and one inside an embedded
// Word document's storage.
{
  const cfb = newFile();
  CFB.utils.cfb_add(cfb, '/WordDocument', filler(4200, 31));
  CFB.utils.cfb_add(cfb, '/1Table', filler(900, 32));
  const outer = wordProject();
  outer.modules = outer.modules.slice(0, 1);
  addProject(cfb, '/Macros', outer);
  const obj = '/ObjectPool/_1520000001';
  CFB.utils.cfb_add(cfb, obj + '/\u0001CompObj', filler(100, 33));
  CFB.utils.cfb_add(cfb, obj + '/WordDocument', filler(4500, 34));
  CFB.utils.cfb_add(cfb, obj + '/1Table', filler(700, 35));
  const inner = {
    name: 'Project', codePage: 1252, references: [stdole],
    modules: [{name: 'Embedded', kind: 'bas', cache: cache(0x50, 10), source: [
      'Attribute VB_Name = "Embedded"',
      'Sub AutoClose()',
      '    Kill "C:\\temp\\x.txt"',
      'End Sub']}],
  };
  addProject(cfb, obj + '/Macros', inner);
  write(cfb, path.join(outDir, 'vba_embedded.doc'));
}

// A module whose source holds a chunk that does not compress, so the
// container has a raw chunk between compressed ones. ClamAV's sigtool
// misreads raw chunks, so the source text itself is kept in the stream
// "ExpectedSource" as the test's reference.
{
  const source = [
    'Attribute VB_Name = "RawChunk"',
    'Sub Noise()',
    '    \' ' + incompressible(4300, 7),
    '    MsgBox "after the raw chunk"',
    'End Sub'];
  const p = {
    name: 'Project', codePage: 1252, references: [stdole],
    modules: [{name: 'RawChunk', kind: 'bas', cache: cache(0x60, 12), source}],
  };
  const cfb = newFile();
  CFB.utils.cfb_add(cfb, '/WordDocument', filler(4100, 41));
  CFB.utils.cfb_add(cfb, '/ExpectedSource', Buffer.from(source.join('\r\n') + '\r\n', 'latin1'));
  addProject(cfb, '/Macros', p);
  write(cfb, path.join(outDir, 'vba_rawchunk.doc'));
}

// Streams of every size class around the mini-stream cutoff, nested
// storages and names outside ASCII.
{
  const cfb = newFile();
  const sizes = [1, 63, 64, 65, 511, 512, 513, 4095, 4096, 4097, 9000];
  sizes.forEach((n, i) => CFB.utils.cfb_add(cfb, '/s' + n, filler(n, 100 + i)));
  CFB.utils.cfb_add(cfb, '/empty', Buffer.alloc(0));
  CFB.utils.cfb_add(cfb, '/A/B/C/deep', filler(300, 200));
  CFB.utils.cfb_add(cfb, '/A/B/big', filler(5000, 201));
  CFB.utils.cfb_add(cfb, '/A/Ünïcødé 名前', filler(77, 202));
  CFB.utils.cfb_add(cfb, '/\u0005SummaryInformation', filler(120, 203));
  write(cfb, path.join(outDir, 'cfb_streams.cfb'));
}

// More than 109 FAT sectors, so the header's DIFAT array is not enough and
// DIFAT sectors follow. Each 512-byte block starts with its number, the rest
// is zero, so the file compresses to little.
{
  const n = 7600 * 1024;
  const big = Buffer.alloc(n);
  for (let i = 0; i < n; i += 512) big.writeUInt32LE(i / 512 + 1, i);
  const cfb = newFile();
  CFB.utils.cfb_add(cfb, '/big', big);
  CFB.utils.cfb_add(cfb, '/small', filler(100, 300));
  const file = CFB.write(cfb, {type: 'buffer', fileType: 'cfb'});
  fs.writeFileSync(path.join(outDir, 'cfb_difat.cfb.gz'), zlib.gzipSync(file, {level: 9}));
  console.log('wrote', path.join(outDir, 'cfb_difat.cfb.gz'), file.length, 'bytes before gzip');
}
