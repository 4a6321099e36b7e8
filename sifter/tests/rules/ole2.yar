// Test rules: the "ole2" set of the rule-folder tests.
rule Test_Ole2_Marker
{
    meta:
        wbgstatus = 2
        virusname = "Test_Ole2_Marker"
        action = 1
    strings:
        $m = "QUILLON-TEST-OLE2"
    condition:
        $m
}
