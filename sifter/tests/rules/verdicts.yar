// Test rules: one rule per verdict case, each matched by its own marker.
rule All_Metadata
{
    meta:
        wbgstatus = 2
        virusname = "Macro_Word_X"
        action = 2
        script = "MP0AAQEAAAA="
        weight = -1
    strings:
        $m = "CASE-ALL-META"
    condition:
        $m
}

rule Without_Action
{
    meta:
        wbgstatus = 2
        virusname = "No_Action_Rule"
    strings:
        $m = "CASE-NO-ACTION"
    condition:
        $m
}

rule Text_Status
{
    meta:
        wbgstatus = "2"
        virusname = "Text_Status"
        action = 0
    strings:
        $m = "CASE-TEXT-STATUS"
    condition:
        $m
}

rule Bad_Status
{
    meta:
        wbgstatus = "two"
        virusname = "Bad_Status"
    strings:
        $m = "CASE-BAD-STATUS"
    condition:
        $m
}

rule Status_Five
{
    meta:
        wbgstatus = 5
        virusname = "Status_Five"
    strings:
        $m = "CASE-STATUS-FIVE"
    condition:
        $m
}

rule Status_Gray
{
    meta:
        wbgstatus = 1
        virusname = "Gray_One"
        action = 1
    strings:
        $m = "CASE-GRAY"
    condition:
        $m
}

rule Boolean_Meta
{
    meta:
        wbgstatus = 2
        virusname = "Boolean_Meta"
        flagged = true
    strings:
        $m = "CASE-BOOLEAN"
    condition:
        $m
}

rule Without_Name
{
    meta:
        wbgstatus = 2
        action = 1
    strings:
        $m = "CASE-NO-NAME"
    condition:
        $m
}

rule Unknown_Action
{
    meta:
        wbgstatus = 2
        virusname = "Unknown_Action"
        action = 3
    strings:
        $m = "CASE-ACTION-THREE"
    condition:
        $m
}

rule Name_With_Markup
{
    meta:
        wbgstatus = 2
        virusname = "Odd_<Name>"
        action = 0
    strings:
        $m = "CASE-MARKUP-NAME"
    condition:
        $m
}

rule Two_First : first
{
    meta:
        wbgstatus = 2
        virusname = "Two_First"
    strings:
        $m = "CASE-TWO-RULES"
    condition:
        $m
}

rule Two_Second
{
    meta:
        wbgstatus = 2
        virusname = "Two_Second"
    strings:
        $m = "CASE-TWO-RULES"
    condition:
        $m
}

rule Delete_Me
{
    meta:
        wbgstatus = 2
        virusname = "Delete_Me"
        action = 1
    strings:
        $m = "CASE-DELETE"
    condition:
        $m
}

rule White_Rule
{
    meta:
        wbgstatus = 0
        virusname = "White_Rule"
        action = 1
        script = "MP0AAQEAAAA="
    strings:
        $m = "CASE-WHITE-RULE"
    condition:
        $m
}
