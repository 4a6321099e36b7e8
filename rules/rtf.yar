// Rules for RTF documents. The engine removes every CR, LF, tab and space
// before matching, so control words and hex runs are matched without blanks.
// An object's data is hexadecimal text, or raw bytes after \binN: each
// string of its bytes has a hexadecimal and a raw form (the removed bytes
// stand in none of the raw forms).
//
// A reader passes over control words, control symbols and ignorable groups
// ({\*\...}) between the digits of an object's data, which no plain text
// can: the engine reads the data from the raw document and tells the rules
// in two external variables (see common::ReadRtfFacts):
//   rtf_objdata_hex     the hexadecimal digits of each object's data in
//                       lower case, each object's followed by a space;
//   rtf_object_classes  the class name in the header of each object's data
//                       (hexadecimal or raw), in lower case, each between
//                       spaces (" equation.3 "): a class is looked up in
//                       any letter case.
// The rules that read them stand beside those of plain texts, under the
// same detection name: a matcher that knows no such variables (clamscan)
// still loads the others.

rule RTF_Embedded_EquationEditor
{
    meta:
        description = "RTF with an embedded OLE object of the Equation Editor class, the carrier of the Equation Editor memory-corruption exploits"
        wbgstatus = 2
        virusname = "RTF_Exploit_EquationEditor"
        action = 1
    strings:
        $object = "\\object" nocase
        $class_word = "\\objclassEquation.3" nocase
        // "Equation.3" as hex inside \objdata
        $class_hex = "4571756174696f6e2e33" nocase
        // the Equation Editor CLSID {0002CE02-0000-0000-C000-000000000046} as hex
        $clsid_hex = "02ce020000000000c000000000000046" nocase
        // the same as raw bytes: the class name with the NUL that ends it in
        // the object's header (text never holds a NUL), and the CLSID as
        // the object's compound file stores it
        $class_raw = "Equation.3\x00" nocase
        $clsid_raw = { 02 CE 02 00 00 00 00 00 C0 00 00 00 00 00 00 46 }
    condition:
        uint32(0) == 0x74725c7b and $object and any of ($class_word, $class_hex, $clsid_hex, $class_raw, $clsid_raw)
}

// The same object as the engine reads its data.
rule RTF_EquationEditor_ObjectData
{
    meta:
        description = "RTF with an embedded OLE object of the Equation Editor class, the carrier of the Equation Editor memory-corruption exploits"
        wbgstatus = 2
        virusname = "RTF_Exploit_EquationEditor"
        action = 1
    condition:
        uint32(0) == 0x74725c7b and
        (rtf_object_classes contains " equation.3 " or rtf_objdata_hex contains "02ce020000000000c000000000000046")
}

rule RTF_Embedded_Package_Executable
{
    meta:
        description = "RTF carrying an OLE Package object whose payload is a Windows executable"
        wbgstatus = 2
        virusname = "RTF_Dropper_PackageExe"
        action = 1
    strings:
        $package = "\\objclassPackage" nocase
        $package_hex = "5061636b61676500" nocase
        // "MZ" header followed by the DOS stub text, as hex
        $mz_stub = "4d5a90000300000004000000ffff" nocase
        $dos_text = "546869732070726f6772616d2063616e6e6f742062652072756e20696e20444f53206d6f6465" nocase
        // the class name and the header as raw bytes (the stub's text, its
        // blanks removed, would also be found in a letter that quotes it)
        $package_raw = "Package\x00" nocase
        $mz_raw = { 4D 5A 90 00 03 00 00 00 04 00 00 00 FF FF }
    condition:
        uint32(0) == 0x74725c7b and ($package or $package_hex or $package_raw) and ($mz_stub or $dos_text or $mz_raw)
}

// The same object as the engine reads its data: its class in its header,
// its payload in its digits.
rule RTF_Package_Executable_ObjectData
{
    meta:
        description = "RTF carrying an OLE Package object whose payload is a Windows executable"
        wbgstatus = 2
        virusname = "RTF_Dropper_PackageExe"
        action = 1
    condition:
        uint32(0) == 0x74725c7b and rtf_object_classes contains " package " and
        (rtf_objdata_hex contains "4d5a90000300000004000000ffff" or
         rtf_objdata_hex contains "546869732070726f6772616d2063616e6e6f742062652072756e20696e20444f53206d6f6465")
}
