rule Test_Ooxml_Marker
{
    meta:
        wbgstatus = 2
        virusname = "Test_Ooxml_Marker"
        action = 2
        script = "UP0AAQEAAAA="
    strings:
        $m = "QUILLON-TEST-OOXML"
    condition:
        $m
}
