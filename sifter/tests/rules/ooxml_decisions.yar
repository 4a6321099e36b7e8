// Test rules for the OOXML scanner's order of decisions and its cleans.
rule Black_Code
{
    meta:
        wbgstatus = 2
        virusname = "Test_Ooxml_Black"
        action = 1
    strings:
        $m = "QUILLON-OOXML-BLACK"
    condition:
        $m
}

rule Gray_Code
{
    meta:
        wbgstatus = 1
        virusname = "Test_Ooxml_Gray"
        action = 1
    strings:
        $m = "QUILLON-OOXML-GRAY"
    condition:
        $m
}

rule Broken_Fill
{
    meta:
        wbgstatus = 2
        action = 1
    strings:
        $m = "QUILLON-OOXML-NO-NAME"
    condition:
        $m
}

rule Clean_Docx
{
    meta:
        wbgstatus = 2
        virusname = "Test_Clean_Docx"
        action = 2
        script = "UP0AAQEAAAA="
    strings:
        $m = "QUILLON-CLEAN-DOCX"
    condition:
        $m
}

rule Clean_Xlsx
{
    meta:
        wbgstatus = 2
        virusname = "Test_Clean_Xlsx"
        action = 2
        script = "QP0AAQEAAAA="
    strings:
        $m = "QUILLON-CLEAN-XLSX"
    condition:
        $m
}

rule Ignore_Code
{
    meta:
        wbgstatus = 2
        virusname = "Test_Ignore"
        action = 0
    strings:
        $m = "QUILLON-OOXML-IGNORE"
    condition:
        $m
}

rule Clean_With_Acad_Program
{
    meta:
        wbgstatus = 2
        virusname = "Test_Acad_Program"
        action = 2
        // acad SetEndOfFile "abc"
        script = "YAEAAQNhYmM="
    strings:
        $m = "QUILLON-CLEAN-ACAD"
    condition:
        $m
}

rule Clean_With_Empty_Program
{
    meta:
        wbgstatus = 2
        virusname = "Test_Empty_Program"
        action = 2
        // package 0 is no package: the program stops before its first record
        script = "AAAAAA=="
    strings:
        $m = "QUILLON-CLEAN-EMPTY"
    condition:
        $m
}
