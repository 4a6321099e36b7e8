// Rules for OLE compound documents (Word, Excel, PowerPoint 97-2003).
// The VBA rules see the merged source of one VBA project (code lines only,
// CR LF after each); the Excel 4.0 rule sees the raw Workbook stream.

private rule VBA_AutoRun
{
    strings:
        $a1 = /\bsub\s+(auto_?open|autoexec|autoclose|auto_close|document_open|document_close|workbook_open|workbook_activate)\s*\(/ nocase
    condition:
        any of them
}

private rule VBA_Payload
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

private rule VBA_WordAutoRun
{
    strings:
        $w = /\bsub\s+(auto_?open|autoexec|autoclose|document_open|document_close)\s*\(/ nocase
    condition:
        $w
}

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
        VBA_WordAutoRun and VBA_Payload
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
        VBA_AutoRun and not VBA_WordAutoRun and VBA_Payload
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
