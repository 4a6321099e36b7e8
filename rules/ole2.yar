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
// and tells the rules in more variables:
//   vba_sub_names    the names of the procedures declared "Sub name(", or
//                    "Sub name" (or "Sub name Static") where a statement
//                    begins and ends (at a line end, ":" or a comment: VBA
//                    takes a head without its parameter list), in lower
//                    case, each between spaces (" autoopen helper "),
//                    whatever blanks, tabs and line continuations stand
//                    between Sub, the name and the "(" or the end (the
//                    first 4 MiB of them: a source that names more is
//                    never answered "clean");
//   vba_calls_shell  the word Shell followed, after any blanks, by a quote,
//                    "(" or a name (Shell "cmd", Shell(x), Shell cmd), in
//                    its line by "[" or a blank and "." (Shell [A1], Shell
//                    .Value in a With block), or a name that begins with
//                    Shell and a letter (ShellExecute);
//   vba_object_by_name  a CreateObject or GetObject call whose class is not
//                    one string literal: built with &, Chr or StrReverse,
//                    or held in a variable, which no string here can spell;
//   vba_binary_file  a file opened For Binary, or a Put statement;
//   vba_control_events  the events of the ActiveX controls on the document
//                    that the code handles (Frame1_Layout: " layout "), in
//                    lower case, each between spaces: the engine reads the
//                    controls' names from the document, since VBA runs a
//                    control's event procedure only for a control of that
//                    name on the document or sheet.

// What starts a program, or fetches a file and writes it: Shell and
// ShellExecute (the fact above), the functions a Declare ... Lib statement
// takes from Windows to start a process or download a file (a name in an
// Alias is a string too), the scripting, WMI, task scheduler and HTTP
// objects by their ProgIDs and class ids (as CreateObject and
// GetObject("new:...") take them), a class the code builds, the calls that
// run a method or a macro by its name, the Mac's script runners, and an HTTP
// response's bytes written to a file.
private rule VBA_Payload
{
    strings:
        $shell2 = "WScript.Shell" nocase
        $shell3 = "Shell.Application" nocase
        $exec1 = "Win32_Process" nocase
        $exec2 = "CreateProcess" nocase
        $exec3 = "powershell" nocase
        $exec4 = "cmd.exe" nocase
        $exec5 = "WinExec" nocase
        $exec6 = "winmgmts" nocase
        $exec7 = "SWbemLocator" nocase
        $exec8 = "Schedule.Service" nocase
        $exec9 = "MMC20.Application" nocase
        $exec10 = "CallByName" nocase
        $exec11 = "ExecuteExcel4Macro" nocase
        $exec12 = "MacScript" nocase
        $exec13 = "AppleScriptTask" nocase
        $dl1 = "URLDownloadToFile" nocase
        $dl2 = "MSXML2.XMLHTTP" nocase
        $dl3 = "WinHttp.WinHttpRequest" nocase
        $dl4 = "ADODB.Stream" nocase
        $dl5 = "XMLHTTP" nocase
        $dl6 = "URLDownloadToCacheFile" nocase
        $dl7 = "InternetOpenUrl" nocase
        // WScript.Shell, Shell.Application, ShellWindows, ShellBrowserWindow,
        // MMC20.Application, Schedule.Service, WinHttpRequest 5.1, the
        // XMLHTTP and ServerXMLHTTP classes of MSXML 3.0 and 6.0, and
        // Microsoft.XMLHTTP.
        $clsid1 = "72C24DD5-D70A-438B-8A42-98424B88AFB8" nocase
        $clsid2 = "13709620-C279-11CE-A49E-444553540000" nocase
        $clsid3 = "9BA05972-F6A8-11CF-A442-00A0C90A8F39" nocase
        $clsid4 = "C08AFD90-F2A1-11D1-8455-00A0C91F3880" nocase
        $clsid5 = "49B2791A-B1AE-4C90-9B8E-E860BA07F889" nocase
        $clsid6 = "0F87369F-A4E5-4CFC-BD3E-73E6154572DD" nocase
        $clsid7 = "2087C2F4-2CEF-4953-A8AB-66779B670495" nocase
        $clsid8 = "F5078F35-C551-11D3-89B9-0000F81FE221" nocase
        $clsid9 = "88D96A0A-F192-11D4-A65F-0040963251E5" nocase
        $clsid10 = "AFB40FFD-B609-40A3-9828-F88BBE11E4E3" nocase
        $clsid11 = "88D96A0B-F192-11D4-A65F-0040963251E5" nocase
        $clsid12 = "ED8C108E-4349-11D2-91A4-00C04F7969E8" nocase
        $body1 = "responseBody" nocase
        $body2 = "ResponseStream" nocase
    condition:
        vba_calls_shell or vba_object_by_name or any of ($shell*, $exec*, $dl*, $clsid*) or
        (vba_binary_file and any of ($body*))
}

// Procedures Office runs by itself, without the user choosing them, named
// as Microsoft's object models name them: Word's auto macros and document
// events (a document opened, closed or made from the template, a content
// control entered or changed, a building block put in, XML put in or taken
// out, a document synchronised); Excel's auto macros and the events of a
// workbook, of a worksheet and of a chart sheet (opened, activated, a
// window activated, a sheet calculated or changed, a selection moved...);
// the procedures PowerPoint runs while a presentation is shown; and the
// events of the ActiveX controls on a document or sheet that fire as the
// document opens, shows or takes the focus (a frame laid out, an ink
// picture painted, a text box changed, a browser control navigating). The
// payload comes first, so that the names are looked at only when it holds.
private rule VBA_AutoRunWithPayload
{
    condition:
        VBA_Payload and (
        vba_sub_names contains " autoexec " or vba_sub_names contains " autonew " or vba_sub_names contains " autoopen " or
        vba_sub_names contains " autoclose " or vba_sub_names contains " autoexit " or vba_sub_names contains " document_new " or
        vba_sub_names contains " document_open " or vba_sub_names contains " document_close " or vba_sub_names contains " document_contentcontrolafteradd " or
        vba_sub_names contains " document_contentcontrolbeforecontentupdate " or vba_sub_names contains " document_contentcontrolbeforedelete " or vba_sub_names contains " document_contentcontrolbeforestoreupdate " or
        vba_sub_names contains " document_contentcontrolonenter " or vba_sub_names contains " document_contentcontrolonexit " or vba_sub_names contains " document_buildingblockinsert " or
        vba_sub_names contains " document_sync " or vba_sub_names contains " document_xmlafterinsert " or vba_sub_names contains " document_xmlbeforedelete " or
        vba_sub_names contains " auto_open " or vba_sub_names contains " auto_close " or vba_sub_names contains " auto_activate " or
        vba_sub_names contains " auto_deactivate " or vba_sub_names contains " workbook_open " or vba_sub_names contains " workbook_activate " or
        vba_sub_names contains " workbook_deactivate " or vba_sub_names contains " workbook_beforeclose " or vba_sub_names contains " workbook_beforesave " or
        vba_sub_names contains " workbook_aftersave " or vba_sub_names contains " workbook_beforeprint " or vba_sub_names contains " workbook_newsheet " or
        vba_sub_names contains " workbook_newchart " or vba_sub_names contains " workbook_addininstall " or vba_sub_names contains " workbook_addinuninstall " or
        vba_sub_names contains " workbook_windowactivate " or vba_sub_names contains " workbook_windowdeactivate " or vba_sub_names contains " workbook_windowresize " or
        vba_sub_names contains " workbook_sheetactivate " or vba_sub_names contains " workbook_sheetdeactivate " or vba_sub_names contains " workbook_sheetcalculate " or
        vba_sub_names contains " workbook_sheetchange " or vba_sub_names contains " workbook_sheetselectionchange " or vba_sub_names contains " workbook_sheetbeforedoubleclick " or
        vba_sub_names contains " workbook_sheetbeforerightclick " or vba_sub_names contains " workbook_sheetbeforedelete " or vba_sub_names contains " workbook_sheetfollowhyperlink " or
        vba_sub_names contains " workbook_sheetpivottableupdate " or vba_sub_names contains " workbook_sheetpivottableaftervaluechange " or vba_sub_names contains " workbook_sheetpivottablebeforeallocatechanges " or
        vba_sub_names contains " workbook_sheetpivottablebeforecommitchanges " or vba_sub_names contains " workbook_sheetpivottablebeforediscardchanges " or vba_sub_names contains " workbook_sheetpivottablechangesync " or
        vba_sub_names contains " workbook_sheettableupdate " or vba_sub_names contains " workbook_sheetlensgalleryrendercomplete " or vba_sub_names contains " workbook_pivottableopenconnection " or
        vba_sub_names contains " workbook_pivottablecloseconnection " or vba_sub_names contains " workbook_rowsetcomplete " or vba_sub_names contains " workbook_sync " or
        vba_sub_names contains " workbook_modelchange " or vba_sub_names contains " workbook_afterxmlimport " or vba_sub_names contains " workbook_beforexmlimport " or
        vba_sub_names contains " workbook_afterxmlexport " or vba_sub_names contains " workbook_beforexmlexport " or vba_sub_names contains " workbook_afterremotechange " or
        vba_sub_names contains " workbook_beforeremotechange " or vba_sub_names contains " worksheet_activate " or vba_sub_names contains " worksheet_deactivate " or
        vba_sub_names contains " worksheet_calculate " or vba_sub_names contains " worksheet_change " or vba_sub_names contains " worksheet_selectionchange " or
        vba_sub_names contains " worksheet_beforedoubleclick " or vba_sub_names contains " worksheet_beforerightclick " or vba_sub_names contains " worksheet_beforedelete " or
        vba_sub_names contains " worksheet_followhyperlink " or vba_sub_names contains " worksheet_pivottableupdate " or vba_sub_names contains " worksheet_pivottableaftervaluechange " or
        vba_sub_names contains " worksheet_pivottablebeforeallocatechanges " or vba_sub_names contains " worksheet_pivottablebeforecommitchanges " or vba_sub_names contains " worksheet_pivottablebeforediscardchanges " or
        vba_sub_names contains " worksheet_pivottablechangesync " or vba_sub_names contains " worksheet_tableupdate " or vba_sub_names contains " worksheet_lensgalleryrendercomplete " or
        vba_sub_names contains " chart_activate " or vba_sub_names contains " chart_deactivate " or vba_sub_names contains " chart_calculate " or
        vba_sub_names contains " chart_resize " or vba_sub_names contains " chart_select " or vba_sub_names contains " chart_serieschange " or
        vba_sub_names contains " chart_beforedoubleclick " or vba_sub_names contains " chart_beforerightclick " or vba_sub_names contains " chart_mousedown " or
        vba_sub_names contains " chart_mousemove " or vba_sub_names contains " chart_mouseup " or vba_sub_names contains " chart_dragover " or
        vba_sub_names contains " chart_dragplot " or
        vba_sub_names contains " onslideshowpagechange " or vba_sub_names contains " onslideshowterminate " or
        vba_control_events contains " layout " or vba_control_events contains " change " or vba_control_events contains " gotfocus " or
        vba_control_events contains " lostfocus " or vba_control_events contains " enter " or vba_control_events contains " exit " or
        vba_control_events contains " resize " or vba_control_events contains " painted " or vba_control_events contains " painting " or
        vba_control_events contains " mousemove " or vba_control_events contains " mouseenter " or vba_control_events contains " mouseleave " or
        vba_control_events contains " mousehover " or vba_control_events contains " beforenavigate2 " or vba_control_events contains " navigatecomplete2 " or
        vba_control_events contains " navigateerror " or vba_control_events contains " documentcomplete " or vba_control_events contains " downloadbegin " or
        vba_control_events contains " downloadcomplete " or vba_control_events contains " progresschange " or vba_control_events contains " statustextchange " or
        vba_control_events contains " titlechange " or vba_control_events contains " commandstatechange " or vba_control_events contains " propertychange " or
        vba_control_events contains " filedownload " or vba_control_events contains " setsecurelockicon " or vba_control_events contains " onvisible " or
        vba_control_events contains " beforescriptexecute " or vba_control_events contains " openstatechange " or vba_control_events contains " playstatechange " or
        vba_control_events contains " statuschange " or vba_control_events contains " buffering " or vba_control_events contains " positionchange " or
        vba_control_events contains " mediachange ")
}

// Any document but a workbook: Word's program, which refuses a file that is
// not a Word document (a presentation stays as it is).
rule OLE2_Word_AutoRun_Dropper
{
    meta:
        description = "Word VBA that Office runs by itself and that starts a program or a shell, or fetches and writes a file"
        wbgstatus = 2
        virusname = "Macro_Word_AutoRunDropper"
        action = 2
        // doc CleanAllMacros 1: remove the document's VBA projects
        script = "MP0AAQEAAAA="
    condition:
        document_kind != "excel" and VBA_AutoRunWithPayload
}

rule OLE2_Excel_AutoRun_Dropper
{
    meta:
        description = "Excel VBA that Office runs by itself and that starts a program or a shell, or fetches and writes a file"
        wbgstatus = 2
        virusname = "Macro_Excel_AutoRunDropper"
        action = 2
        // xls CleanAllMacros 1: remove VBA and Excel 4.0 macros
        script = "IP0AAQEAAAA="
    condition:
        document_kind == "excel" and VBA_AutoRunWithPayload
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
