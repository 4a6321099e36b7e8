// Rules for RTF documents. The engine removes every CR, LF, tab and space
// before matching, so control words and hex runs are matched without blanks.
// An object's data is hexadecimal text, or raw bytes after \binN: each
// string of its bytes has a hexadecimal and a raw form (the removed bytes
// stand in none of the raw forms).
//
// A reader passes over control words, control symbols and ignorable groups
// ({\*\...}) between the digits of an object's data, which no plain text
// can: the engine reads the data from the raw document and tells the rules
// in external variables (see core::ReadRtfFacts), as Word reads them (a
// group of another destination among the digits is not the object's, nor
// is a \'hh symbol, nor the odd digit before one):
//   rtf_objdata_hex     the hexadecimal digits of each object's data in
//                       lower case, each object's followed by a space;
//   rtf_object_classes  the class name in the header of each object's data
//                       (hexadecimal or raw), in lower case, each between
//                       spaces (" equation.3 "): a class is looked up in
//                       any letter case;
//   rtf_package_files   the file names in the headers of Package objects
//                       (label, source and temporary path), in lower case,
//                       without the dots and blanks Windows drops at their
//                       end, each followed by "|";
//   rtf_package_images  how many Package objects carry a Windows executable
//                       (an "MZ" header whose e_lfanew leads to "PE\0\0").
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
        // Office starts the same editor for Equation 3.0 and for the classes
        // before it: Equation 2.0 and the first Microsoft Equation
        $class_word = /\\objclassEquation\.[23]/ nocase
        // "Equation.3" / "Equation.2" as hex inside \objdata
        $class_hex = /4571756174696f6e2e3[23]/ nocase
        // the class ids {0002CE02-...}, {00021700-...} and {0003000B-...}
        // (all -0000-0000-C000-000000000046) as hex
        $clsid_hex = "02ce020000000000c000000000000046" nocase
        $clsid2_hex = "0017020000000000c000000000000046" nocase
        $clsid1_hex = "0b00030000000000c000000000000046" nocase
        // the same as raw bytes: the class name with the NUL that ends it in
        // the object's header (text never holds a NUL), and the class id as
        // the object's compound file stores it
        $class_raw = /Equation\.[23]\x00/ nocase
        $clsid_raw = { ( 02 CE 02 | 00 17 02 | 0B 00 03 ) 00 00 00 00 00 C0 00 00 00 00 00 00 46 }
    condition:
        uint32(0) == 0x74725c7b and $object and any of ($class_word, $class_hex, $clsid_hex, $clsid2_hex, $clsid1_hex, $class_raw, $clsid_raw)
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
        (rtf_object_classes contains " equation.3 " or rtf_object_classes contains " equation.2 " or
         rtf_objdata_hex contains "02ce020000000000c000000000000046" or
         rtf_objdata_hex contains "0017020000000000c000000000000046" or
         rtf_objdata_hex contains "0b00030000000000c000000000000046")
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

// A Package payload as what it is, whichever linker made it: a Windows
// executable image, or a file whose name Windows runs. (Long variables are
// looked up with "contains": "matches" reads only their first 4 KiB.)
rule RTF_Package_Payload_ObjectData
{
    meta:
        description = "RTF carrying an OLE Package object whose payload is a Windows executable or a file that Windows runs"
        wbgstatus = 2
        virusname = "RTF_Dropper_PackageExe"
        action = 1
    condition:
        uint32(0) == 0x74725c7b and
        (rtf_package_images > 0 or
         rtf_package_files contains ".exe|" or rtf_package_files contains ".scr|" or rtf_package_files contains ".pif|" or rtf_package_files contains ".com|" or
         rtf_package_files contains ".cpl|" or rtf_package_files contains ".dll|" or rtf_package_files contains ".ocx|" or rtf_package_files contains ".sys|" or
         rtf_package_files contains ".bat|" or rtf_package_files contains ".cmd|" or rtf_package_files contains ".vbs|" or rtf_package_files contains ".vbe|" or
         rtf_package_files contains ".js|" or rtf_package_files contains ".jse|" or rtf_package_files contains ".wsf|" or rtf_package_files contains ".wsh|" or
         rtf_package_files contains ".wsc|" or rtf_package_files contains ".hta|" or rtf_package_files contains ".sct|" or rtf_package_files contains ".ps1|" or
         rtf_package_files contains ".psm1|" or rtf_package_files contains ".lnk|" or rtf_package_files contains ".url|" or rtf_package_files contains ".inf|" or
         rtf_package_files contains ".reg|" or rtf_package_files contains ".msi|" or rtf_package_files contains ".msp|" or rtf_package_files contains ".jar|" or
         rtf_package_files contains ".chm|")
}

// An OLE link (StdOleLink) whose moniker is a URL moniker naming a web
// address: Word fetches what it names and runs it as the document opens.
// The header's class name says nothing (random or any spelling of
// OLE2Link), so the rules go by the class ids in the object's data.
rule RTF_Link_URLMoniker
{
    meta:
        description = "RTF embedding an OLE link whose URL moniker names a web address, fetched and run as the document opens"
        wbgstatus = 2
        virusname = "RTF_Exploit_URLMonikerLink"
        action = 1
    strings:
        $object = "\\object" nocase
        // CLSID_StdOleLink and CLSID_URLMoniker as compound files and
        // monikers store them, as hex and as raw bytes
        $link_hex = "0003000000000000c000000000000046" nocase
        $link_raw = { 00 03 00 00 00 00 00 00 C0 00 00 00 00 00 00 46 }
        $url_hex = "e0c9ea79f9bace118c8200aa004ba90b" nocase
        $url_raw = { E0 C9 EA 79 F9 BA CE 11 8C 82 00 AA 00 4B A9 0B }
        // "http" in UTF-16, as the moniker holds its address
        $http_hex = /[46]800[57]400[57]400[57]000/ nocase
        $http_raw = "http" wide nocase
    condition:
        uint32(0) == 0x74725c7b and $object and ($link_hex or $link_raw) and ($url_hex or $url_raw) and
        ($http_hex or $http_raw)
}

// The same link as the engine reads the object's data.
rule RTF_URLMoniker_ObjectData
{
    meta:
        description = "RTF embedding an OLE link whose URL moniker names a web address, fetched and run as the document opens"
        wbgstatus = 2
        virusname = "RTF_Exploit_URLMonikerLink"
        action = 1
    condition:
        uint32(0) == 0x74725c7b and rtf_objdata_hex contains "0003000000000000c000000000000046" and
        rtf_objdata_hex contains "e0c9ea79f9bace118c8200aa004ba90b" and
        // "http" in UTF-16, in any letter case
        (rtf_objdata_hex contains "6800740074007000" or rtf_objdata_hex contains "6800740074005000" or rtf_objdata_hex contains "6800740054007000" or
         rtf_objdata_hex contains "6800740054005000" or rtf_objdata_hex contains "6800540074007000" or rtf_objdata_hex contains "6800540074005000" or
         rtf_objdata_hex contains "6800540054007000" or rtf_objdata_hex contains "6800540054005000" or rtf_objdata_hex contains "4800740074007000" or
         rtf_objdata_hex contains "4800740074005000" or rtf_objdata_hex contains "4800740054007000" or rtf_objdata_hex contains "4800740054005000" or
         rtf_objdata_hex contains "4800540074007000" or rtf_objdata_hex contains "4800540074005000" or rtf_objdata_hex contains "4800540054007000" or
         rtf_objdata_hex contains "4800540054005000")
}

// The list and tree controls of MSCOMCTL.OCX (ListViewCtrl, TreeCtrl and
// their .2 versions), which Word instantiates as the document opens: the
// carriers of the controls' memory-corruption exploit (CVE-2012-0158).
rule RTF_Embedded_MSComctl_Control
{
    meta:
        description = "RTF embedding a list or tree control of MSCOMCTL.OCX, the carrier of the controls' memory-corruption exploit"
        wbgstatus = 2
        virusname = "RTF_Exploit_MSComctl"
        action = 1
    strings:
        $object = "\\object" nocase
        $class_word_list = "\\objclassMSComctlLib.ListViewCtrl" nocase
        $class_word_tree = "\\objclassMSComctlLib.TreeCtrl" nocase
        // "MSComctlLib.ListViewCtrl" and "MSComctlLib.TreeCtrl" as hex
        $class_hex_list = "4d53436f6d63746c4c69622e4c697374566965774374726c" nocase
        $class_hex_tree = "4d53436f6d63746c4c69622e547265654374726c" nocase
        // the controls' class ids as compound files store them: ListView
        // and TreeView, and their second versions
        $listview_hex = "4bf0d1bd8b85d111b16a00c0f0283628" nocase
        $treeview_hex = "b69041c78985d111b16a00c0f0283628" nocase
        $listview2_hex = "e0f56b9944805046adeb0b013914e99c" nocase
        $treeview2_hex = "5fdc81917de08a41aca68eea1ecb8e9e" nocase
        // the class names as raw bytes, with the NUL that ends them
        $class_raw_list = "MSComctlLib.ListViewCtrl\x00" nocase
        $class_raw_list2 = "MSComctlLib.ListViewCtrl.2\x00" nocase
        $class_raw_tree = "MSComctlLib.TreeCtrl\x00" nocase
        $class_raw_tree2 = "MSComctlLib.TreeCtrl.2\x00" nocase
        $listview_raw = { 4B F0 D1 BD 8B 85 D1 11 B1 6A 00 C0 F0 28 36 28 }
        $treeview_raw = { B6 90 41 C7 89 85 D1 11 B1 6A 00 C0 F0 28 36 28 }
        $listview2_raw = { E0 F5 6B 99 44 80 50 46 AD EB 0B 01 39 14 E9 9C }
        $treeview2_raw = { 5F DC 81 91 7D E0 8A 41 AC A6 8E EA 1E CB 8E 9E }
    condition:
        uint32(0) == 0x74725c7b and $object and
        any of ($class_word_*, $class_hex_*, $class_raw_*, $listview*, $treeview*)
}

// The same controls as the engine reads the object's data.
rule RTF_MSComctl_ObjectData
{
    meta:
        description = "RTF embedding a list or tree control of MSCOMCTL.OCX, the carrier of the controls' memory-corruption exploit"
        wbgstatus = 2
        virusname = "RTF_Exploit_MSComctl"
        action = 1
    condition:
        uint32(0) == 0x74725c7b and
        (rtf_object_classes contains " mscomctllib.listviewctrl " or rtf_object_classes contains " mscomctllib.listviewctrl.2 " or
         rtf_object_classes contains " mscomctllib.treectrl " or rtf_object_classes contains " mscomctllib.treectrl.2 " or
         rtf_objdata_hex contains "4bf0d1bd8b85d111b16a00c0f0283628" or
         rtf_objdata_hex contains "b69041c78985d111b16a00c0f0283628" or
         rtf_objdata_hex contains "e0f56b9944805046adeb0b013914e99c" or
         rtf_objdata_hex contains "5fdc81917de08a41aca68eea1ecb8e9e")
}
