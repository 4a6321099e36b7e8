// Test rules whose clean programs exercise the executors through the
// exported calls; each is matched by its own marker. Loaded as the "ole2"
// and the "acad" rule set alike.

rule Fill_In_Workbook
{
    meta:
        wbgstatus = 2
        virusname = "Clean_FindFill"
        action = 2
        // olecomm FindFillString "QUILLON-FIND-ME" "gone" -1
        script = "EAMAAw9RVUlMTE9OLUZJTkQtTUUEZ29uZf////8="
    strings:
        $m = "QUILLON-FIND-ME"
    condition:
        $m
}

rule Module_By_Name
{
    meta:
        wbgstatus = 2
        virusname = "Clean_ByModule"
        action = 2
        // olecomm CleanVBAModulesCode "Module1"
        script = "EAUAAQdNb2R1bGUx"
    strings:
        $m = "QUILLON-BY-MODULE"
    condition:
        $m
}

rule Module_Not_There
{
    meta:
        wbgstatus = 2
        virusname = "Clean_ByMissing"
        action = 2
        // olecomm CleanVBAModulesCode "NoSuchModule"
        script = "EAUAAQxOb1N1Y2hNb2R1bGU="
    strings:
        $m = "QUILLON-BY-MISSING"
    condition:
        $m
}

rule Mixed_Packages
{
    meta:
        wbgstatus = 2
        virusname = "Clean_Mixed"
        action = 2
        // doc CleanAllMacros 1, then acad SetEndOfFile "x"
        script = "MP0AAQEAAABgAQABAXg="
    strings:
        $m = "QUILLON-MIXED"
    condition:
        $m
}

rule Lisp_Cut
{
    meta:
        wbgstatus = 2
        virusname = "Clean_LispCut"
        action = 2
        // acad SetEndOfFile "(QUILLON-CUT-HERE"
        script = "YAEAAREoUVVJTExPTi1DVVQtSEVSRQ=="
    strings:
        $m = "QUILLON-CUT-HERE"
    condition:
        $m
}

rule Lisp_Drop
{
    meta:
        wbgstatus = 2
        virusname = "Clean_LispDrop"
        action = 2
        // strings DeleteString "(QUILLON-DROP)" -1
        script = "oAEAAg4oUVVJTExPTi1EUk9QKf////8="
    strings:
        $m = "QUILLON-DROP"
    condition:
        $m
}

rule Lisp_Wrong_Package
{
    meta:
        wbgstatus = 2
        virusname = "Clean_LispWrong"
        action = 2
        // acad SetEndOfFile "zzz", then doc CleanAllMacros 1
        script = "YAEAAQN6enow/QABAQAAAA=="
    strings:
        $m = "QUILLON-LISP-WRONG"
    condition:
        $m
}

rule Lisp_Cut_Elsewhere
{
    meta:
        wbgstatus = 2
        virusname = "Clean_LispCutElsewhere"
        action = 2
        // acad SetEndOfFile "(QUILLON-NOT-IN-FILE": a program that changes nothing
        script = "YAEAARQoUVVJTExPTi1OT1QtSU4tRklMRQ=="
    strings:
        $m = "QUILLON-CUT-ELSEWHERE"
    condition:
        $m
}

rule Lisp_Drop_Beside
{
    meta:
        wbgstatus = 2
        virusname = "Clean_LispDropBeside"
        action = 2
        // strings DeleteString "(princ)" -1: the file changes, its marker stays
        script = "oAEAAgcocHJpbmMp/////w=="
    strings:
        $m = "QUILLON-STAYS"
    condition:
        $m
}

rule Lisp_Delete
{
    meta:
        wbgstatus = 2
        virusname = "Clean_LispDelete"
        action = 1
    strings:
        $m = "QUILLON-LISP-DELETE"
    condition:
        $m
}
