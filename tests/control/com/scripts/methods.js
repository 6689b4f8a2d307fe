// Every method of the control, late-bound, against the echo test driver; the settings methods
// write first, then read back. Expects `card`; collects its lines in `out` and ends with the
// marker line only when every result matched.
var out = [];
var failed = 0;
function check(name, got, want) {
    if (got !== want) {
        failed++;
        out.push("FAIL " + name + ": got " + got + ", want " + want);
    }
}
try {
    check("rf_link_com1", card.rf_link_com1(-4), "996|");
    check("Clear_CpuCardId", card.Clear_CpuCardId(), "2000|");
    check("rf_link_com", card.rf_link_com(-1), "2999|");
    check("rf_unlink_com", card.rf_unlink_com(), "4000|");
    check("rf_rd_cardnum", card.rf_rd_cardnum(), "5000|rf_rd_cardnum()|");
    check("rf_rd_serial", card.rf_rd_serial(), "6000|rf_rd_serial()|");
    check("rf_modi_key_look", card.rf_modi_key_look("1A2B3C4D", "FFFFFFFFFFFF"), "8308|");
    check("rf_restore_key", card.rf_restore_key("1A2B3C4D", "FFFFFFFFFFFF", 2), "9310|");
    check("rf_load_key_look", card.rf_load_key_look("1A2B3C4D", "FFFFFFFFFFFF"), "10308|");
    check("rf_modi_key_look_other", card.rf_modi_key_look_other("1A2B3C4D", "FFFFFFFFFFFF", 5), "11313|");
    check("rf_modi_keya_look_other", card.rf_modi_keya_look_other("1A2B3C4D", "FFFFFFFFFFFF", 8, "A0A1A2A3A4A5"), "13009|");
    check("rf_rd_card", card.rf_rd_card(11, 14, 17, 20), "12062|rf_rd_card(11,14,17,20)|");
    check("rf_wr_card", card.rf_wr_card(23, 26, 29, 32, "00112233445566778899AABBCCDDEEFF"), "14970|");
    check("rf_load_key", card.rf_load_key(35, "D3F7D3F7D3F7"), "14767|");
    check("rf_rd_bala_mf1", card.rf_rd_bala_mf1(), "15000|rf_rd_bala_mf1()|");
    check("rf_rd_bala_mf2", card.rf_rd_bala_mf2(), "16000|rf_rd_bala_mf2()|");
    check("rf_rd_bala_mf1_look", card.rf_rd_bala_mf1_look(), "19000|rf_rd_bala_mf1_look()|");
    check("rf_rd_bala_mf2_look", card.rf_rd_bala_mf2_look(), "20000|rf_rd_bala_mf2_look()|");
    check("rf_wr_bala_mf1_look", card.rf_wr_bala_mf1_look("00112233445566778899AABBCCDDEEFF"), "18860|");
    check("rf_wr_bala_mf1", card.rf_wr_bala_mf1("00112233445566778899AABBCCDDEEFF"), "19860|");
    check("rf_wr_card_mac", card.rf_wr_card_mac(38, 41, 44, 47, "00112233445566778899AABBCCDDEEFF"), "23030|");
    check("rf_rd_cardc", card.rf_rd_cardc(50, 53, 56, 59), "22218|rf_rd_cardc(50,53,56,59)|");
    check("rf_wr_cardc", card.rf_wr_cardc(62, 65, 68, 71, "00112233445566778899AABBCCDDEEFF"), "25126|");
    check("rd_card", card.rd_card(74, 77, 80, 83), "24314|rd_card(74,77,80,83)|");
    check("wr_card", card.wr_card(86, 89, 92, 95, "00112233445566778899AABBCCDDEEFF"), "27222|");
    check("read_card", card.read_card(98, 101, 104, 107), "27410|read_card(98,101,104,107)|");
    check("write_card", card.write_card(110, 113, 116, 119, "00112233445566778899AABBCCDDEEFF"), "30318|");
    check("Rf_Card_Back", card.Rf_Card_Back(122, "U001", "123456", "654321", 125, 128, 131, 134), "30488|");
    check("rf_beep", card.rf_beep(137), "26137|");
    check("rf_card", card.rf_card(), "30000|");
    check("rf_version", card.rf_version(), "31000|");
    check("rd_money", card.rd_money(), "32000|rd_money()|");
    check("Un_LockCpuCard", card.Un_LockCpuCard("U001", "K9", "C0FFEE"), "33755|");
    check("Anly_CpuCard", card.Anly_CpuCard("U001", "K9", "C0FFEE"), "34755|");
    check("Encry_Id", card.Encry_Id("5A5A", "C0FFEE"), "35629|Encry_Id(5A5A,C0FFEE)|");
    check("writePsamIndexReg", card.writePsamIndexReg(11), "0|");
    check("writePsamIndexIni", card.writePsamIndexIni(12), "0|");
    check("writeCommReg", card.writeCommReg(13), "0|");
    check("writeCommIni", card.writeCommIni(14), "0|");
    check("writeCpuCardTypeReg", card.writeCpuCardTypeReg(15), "0|");
    check("writeCpuCardTypeIni", card.writeCpuCardTypeIni(16), "0|");
    check("writeCard_TypeReg", card.writeCard_TypeReg(17), "0|");
    check("writeCard_TypeIni", card.writeCard_TypeIni(18), "0|");
    check("writeM1EnModeReg", card.writeM1EnModeReg(-19), "0|");
    check("writeM1EnModeIni", card.writeM1EnModeIni(20), "0|");
    check("writeCommbkIni", card.writeCommbkIni(21), "0|");
    check("readPsamIndexReg", card.readPsamIndexReg(), "0|11|");
    check("readPsamIndexIni", card.readPsamIndexIni(), "0|12|");
    check("readCommReg", card.readCommReg(), "0|13|");
    check("readCommIni", card.readCommIni(), "0|14|");
    check("readCpuCardTypeReg", card.readCpuCardTypeReg(), "0|15|");
    check("readCpuCardTypeIni", card.readCpuCardTypeIni(), "0|16|");
    check("readCard_TypeReg", card.readCard_TypeReg(), "0|17|");
    check("readCard_TypeIni", card.readCard_TypeIni(), "0|18|");
    check("readM1EnModeReg", card.readM1EnModeReg(), "0|-19|");
    check("readM1EnModeIni", card.readM1EnModeIni(), "0|20|");
    check("readCommbkIni", card.readCommbkIni(), "0|21|");
    // A call without its argument is a script error, not a result.
    var refused = false;
    try {
        card.rf_beep();
    } catch (e) {
        refused = true;
    }
    check("rf_beep without its argument refused", refused, true);
    out.push("calls checked: 57");
} catch (e) {
    failed++;
    out.push("FAIL script error " + e.number + ": " + e.description);
}
if (failed == 0) {
    out.push("END-OF-TEST");
}
out = out.join("\n");
