// A rule whose detection name is not ASCII (UTF-8 here), for the tests of
// the names the program reads from the engine's answers.

rule Test_NonAscii_Name
{
    meta:
        wbgstatus = 2
        virusname = "Test_测试_Вирус"
        action = 0
    strings:
        $marker = "\\objclassQuillonNonAsciiName" nocase
    condition:
        uint32(0) == 0x74725c7b and $marker
}
