// Rules for Office Open XML packages (.docm, .xlsm, .pptm and their kin).
// They see the merged source of one VBA project of the package (code lines
// only, CR LF after each). Excel 4.0 macro sheets and attacks without macro
// code are left to the engine's built-in detectors. The external variable
// document_kind names the package's kind ("word", "excel", "powerpoint"):
// each kind is cleaned by the program made for it.

private rule OOXML_VBA_Payload
{
    strings:
        $shell1 = /\bshell\s*\(?\s*["a-z(]/ nocase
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
        any of them
}

// Procedures Word runs by themselves when a document opens or closes.
private rule OOXML_VBA_WordAutoRun
{
    strings:
        $w = /\bsub\s+(autoopen|autoexec|autoclose|document_open|document_close)\s*\(/ nocase
    condition:
        $w
}

// Procedures Excel runs by themselves when a workbook opens or closes.
private rule OOXML_VBA_ExcelAutoRun
{
    strings:
        $x = /\bsub\s+(auto_open|auto_close|workbook_open|workbook_activate|workbook_beforeclose)\s*\(/ nocase
    condition:
        $x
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
