// Rules for Office Open XML packages (.docm, .xlsm, .pptm and their kin).
// They see the merged source of one VBA project of the package (code lines
// only, CR LF after each). Excel 4.0 macro sheets and attacks without macro
// code are left to the engine's built-in detectors. The external variable
// document_kind names the package's kind ("word", "excel", "powerpoint"):
// each kind is cleaned by the program made for it.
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

private rule OOXML_VBA_Payload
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

// Procedures Word runs by themselves when a document opens or closes, or
// is made from the template that holds them.
private rule OOXML_VBA_WordAutoRun
{
    condition:
        vba_sub_names contains " autoopen " or vba_sub_names contains " autoexec " or
        vba_sub_names contains " autoclose " or vba_sub_names contains " document_open " or
        vba_sub_names contains " document_close " or vba_sub_names contains " autonew " or
        vba_sub_names contains " document_new "
}

// Procedures Excel runs by themselves when a workbook opens or closes.
private rule OOXML_VBA_ExcelAutoRun
{
    condition:
        vba_sub_names contains " auto_open " or vba_sub_names contains " auto_close " or
        vba_sub_names contains " workbook_open " or vba_sub_names contains " workbook_activate " or
        vba_sub_names contains " workbook_beforeclose "
}

// Any package but a workbook: Word's program, which refuses a package that
// is not a Word document (a presentation stays as it is).
rule OOXML_Word_AutoRun_Dropper
{
    meta:
        description = "Word document VBA that runs when the document opens or closes and starts a program, a shell or a download"
        wbgstatus = 2
        virusname = "Macro_Word_AutoRunDropper"
        action = 2
        // docx CleanAllMacros 1: remove the package's VBA project
        script = "UP0AAQEAAAA="
    condition:
        document_kind != "excel" and (OOXML_VBA_WordAutoRun or OOXML_VBA_ExcelAutoRun) and OOXML_VBA_Payload
}

rule OOXML_Excel_AutoRun_Dropper
{
    meta:
        description = "Excel workbook VBA that runs when the workbook opens or closes and starts a program, a shell or a download"
        wbgstatus = 2
        virusname = "Macro_Excel_AutoRunDropper"
        action = 2
        // xlsx CleanAllMacros 1: remove the VBA project and any Excel 4.0 macro sheets
        script = "QP0AAQEAAAA="
    condition:
        document_kind == "excel" and (OOXML_VBA_WordAutoRun or OOXML_VBA_ExcelAutoRun) and OOXML_VBA_Payload
}
