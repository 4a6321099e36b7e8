// Test rules: a second "ole2" set, listed after ole2.db, so it replaces it.
rule Test_Ole2_Old_Marker
{
    meta:
        wbgstatus = 2
        virusname = "Test_Ole2_Old"
        action = 1
    strings:
        $m = "QUILLON-TEST-OLE2"
    condition:
        $m
}
