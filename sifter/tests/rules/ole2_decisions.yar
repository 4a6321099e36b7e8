// Test rules for the OLE2 scanner's order of decisions.
rule Black_Code
{
    meta:
        wbgstatus = 2
        virusname = "Test_Black_Code"
        action = 1
    strings:
        $m = "QUILLON-BLACK-CODE"
    condition:
        $m
}

rule Gray_Code
{
    meta:
        wbgstatus = 1
        virusname = "Test_Gray_Code"
        action = 1
    strings:
        $m = "QUILLON-GRAY-CODE"
    condition:
        $m
}

rule Broken_Fill
{
    meta:
        wbgstatus = 2
        action = 1
    strings:
        $m = "QUILLON-NO-NAME"
    condition:
        $m
}

rule Macro_Sheet_Mark
{
    meta:
        wbgstatus = 2
        virusname = "Test_Macro_Sheet"
        action = 1
    strings:
        $m = "QUILLON-XLM-MARK"
    condition:
        $m
}
