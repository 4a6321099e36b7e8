// Rules for OLE compound documents (Word, Excel, PowerPoint 97-2003).
// The VBA rules see the merged source of one VBA project (code lines only,
// CR LF after each); the Excel 4.0 rule sees the raw Workbook stream.
// The external variable document_kind names the kind of document the text
// came from ("word", "excel", "powerpoint", or empty): a project beside a
// Workbook stream is a workbook's, one beside a WordDocument stream a Word
// document's. Each kind is cleaned by the program made for it, so the rules
// that clean hand each kind its own.
//
// Strings here are plain texts: libyara finds them in one pass, where a
// regular expression is tried at every place its first four bytes appear
// (a source of nothing but those bytes costs seconds). What only a pattern
// with blanks in it could say, the engine reads from the text in one pass
// and tells the rules in two more variables:
//   vba_sub_names    the names of the procedures declared "Sub name(", or
//                    "Sub name" (or "Sub name Static") where a statement
//                    begins and ends (at a line end, ":" or a comment: VBA
//                    takes a head without its parameter list), in lower
//                    case, each between spaces (" autoopen helper "),
//                    whatever blanks, tabs and line continuations stand
//                    between Sub, the name and the "(" or the end;
//   vba_calls_shell  the word Shell followed, after any blanks, by a quote,
//                    "(" or a name (Shell "cmd", Shell(x), Shell cmd), in
//                    its line by "[" or a blank and "." (Shell [A1], Shell
//                    .Value in a With block), or a name that begins with
//                    Shell and a letter (ShellExecute).

// Procedures Word and Excel run by themselves: when a document or workbook
// opens or closes, and (Word) when a document is made from the template
// that holds them.
private rule VBA_AutoRun
{
    condition:
        vba_sub_names contains " autoopen " or vba_sub_names contains " auto_open " or
        vba_sub_names contains " autoexec " or vba_sub_names contains " autoclose " or
        vba_sub_names contains " auto_close " or vba_sub_names contains " document_open " or
        vba_sub_names contains " document_close " or vba_sub_names contains " workbook_open " or
        vba_sub_names contains " workbook_activate " or vba_sub_names contains " workbook_beforeclose " or
        vba_sub_names contains " autonew " or vba_sub_names contains " document_new "
}

private rule VBA_Payload
{
    strings:
        $shell2 = "WScript.Shell" nocase
        $shell3 = "Shell.Application" nocase
        $exec1 = "Win32_Process" nocase
        $exec2 = "CreateProcess" nocase
        $exec3 = "powershell" nocase
        $exec4 = "cmd.exe" nocase
        $dl1 = "URLDownloadToFile" nocase
        $dl2 = "MSXML2.XMLHTTP" nocase
        $dl3 = "WinHttp.WinHttpRequest" nocase
        $dl4 = "ADODB.Stream" nocase
    condition:
        vba_calls_shell or any of them
}

// Any document but a workbook: Word's program, which refuses a file that is
// not a Word document (a presentation stays as it is).
rule OLE2_Word_AutoRun_Dropper
{
    meta:
        description = "Word VBA that runs when the document opens or closes and starts a program, a shell or a download"
        wbgstatus = 2
        virusname = "Macro_Word_AutoRunDropper"
        action = 2
        // doc CleanAllMacros 1: remove the document's VBA projects
        script = "MP0AAQEAAAA="
    condition:
        document_kind != "excel" and VBA_AutoRun and VBA_Payload
}

rule OLE2_Excel_AutoRun_Dropper
{
    meta:
        description = "Excel VBA that runs when the workbook opens and starts a program, a shell or a download"
        wbgstatus = 2
        virusname = "Macro_Excel_AutoRunDropper"
        action = 2
        // xls CleanAllMacros 1: remove VBA and Excel 4.0 macros
        script = "IP0AAQEAAAA="
    condition:
        document_kind == "excel" and VBA_AutoRun and VBA_Payload
}

rule OLE2_Excel4_Macro_Exec
{
    meta:
        description = "BIFF8 workbook with an Excel 4.0 macro sheet whose formulas call EXEC, CALL or REGISTER"
        wbgstatus = 2
        virusname = "Macro_Excel4_ExecCall"
        action = 2
        script = "IP0AAQEAAAA="
    strings:
        // BOUNDSHEET of sheet type 1 (macro sheet)
        $macro_sheet = { 85 00 ?? 00 ?? ?? ?? ?? ?? 01 }
        // ptgFuncVar tokens (reference, value or array class) with their
        // function numbers: EXEC 0x6E, REGISTER 0x95, CALL 0x96. One string
        // per class: an alternative in a hex string is tried by the slow
        // matcher at every 6E 00 (or 95 00, 96 00) of the stream.
        $exec_ref = { 22 ?? 6E 00 }
        $exec_value = { 42 ?? 6E 00 }
        $exec_array = { 62 ?? 6E 00 }
        $register_ref = { 22 ?? 95 00 }
        $register_value = { 42 ?? 95 00 }
        $register_array = { 62 ?? 95 00 }
        $call_ref = { 22 ?? 96 00 }
        $call_value = { 42 ?? 96 00 }
        $call_array = { 62 ?? 96 00 }
    condition:
        uint16(0) == 0x0809 and $macro_sheet and any of ($exec*, $register*, $call*)
}
