' Every method of the control, late-bound, against the echo test driver; the settings methods
' write first, then read back. Expects card; collects its lines in out and ends with the marker
' line only when every result matched.
Dim out, failed
out = ""
failed = 0
Sub Check(name, got, want)
    If Err.Number <> 0 Then
        failed = failed + 1
        out = out & "FAIL " & name & ": script error " & Err.Number & " " & Err.Description & vbLf
        Err.Clear
    ElseIf got <> want Then
        failed = failed + 1
        out = out & "FAIL " & name & ": got " & got & ", want " & want & vbLf
    End If
End Sub
On Error Resume Next
Check "rf_link_com1", card.rf_link_com1(-4), "996|"
Check "Clear_CpuCardId", card.Clear_CpuCardId(), "2000|"
Check "rf_link_com", card.rf_link_com(-1), "2999|"
Check "rf_unlink_com", card.rf_unlink_com(), "4000|"
Check "rf_rd_cardnum", card.rf_rd_cardnum(), "5000|rf_rd_cardnum()|"
Check "rf_rd_serial", card.rf_rd_serial(), "6000|rf_rd_serial()|"
Check "rf_modi_key_look", card.rf_modi_key_look("1A2B3C4D", "FFFFFFFFFFFF"), "8308|"
Check "rf_restore_key", card.rf_restore_key("1A2B3C4D", "FFFFFFFFFFFF", 2), "9310|"
Check "rf_load_key_look", card.rf_load_key_look("1A2B3C4D", "FFFFFFFFFFFF"), "10308|"
Check "rf_modi_key_look_other", card.rf_modi_key_look_other("1A2B3C4D", "FFFFFFFFFFFF", 5), "11313|"
Check "rf_modi_keya_look_other", card.rf_modi_keya_look_other("1A2B3C4D", "FFFFFFFFFFFF", 8, "A0A1A2A3A4A5"), "13009|"
Check "rf_rd_card", card.rf_rd_card(11, 14, 17, 20), "12062|rf_rd_card(11,14,17,20)|"
Check "rf_wr_card", card.rf_wr_card(23, 26, 29, 32, "00112233445566778899AABBCCDDEEFF"), "14970|"
Check "rf_load_key", card.rf_load_key(35, "D3F7D3F7D3F7"), "14767|"
Check "rf_rd_bala_mf1", card.rf_rd_bala_mf1(), "15000|rf_rd_bala_mf1()|"
Check "rf_rd_bala_mf2", card.rf_rd_bala_mf2(), "16000|rf_rd_bala_mf2()|"
Check "rf_rd_bala_mf1_look", card.rf_rd_bala_mf1_look(), "19000|rf_rd_bala_mf1_look()|"
Check "rf_rd_bala_mf2_look", card.rf_rd_bala_mf2_look(), "20000|rf_rd_bala_mf2_look()|"
Check "rf_wr_bala_mf1_look", card.rf_wr_bala_mf1_look("00112233445566778899AABBCCDDEEFF"), "18860|"
Check "rf_wr_bala_mf1", card.rf_wr_bala_mf1("00112233445566778899AABBCCDDEEFF"), "19860|"
Check "rf_wr_card_mac", card.rf_wr_card_mac(38, 41, 44, 47, "00112233445566778899AABBCCDDEEFF"), "23030|"
Check "rf_rd_cardc", card.rf_rd_cardc(50, 53, 56, 59), "22218|rf_rd_cardc(50,53,56,59)|"
Check "rf_wr_cardc", card.rf_wr_cardc(62, 65, 68, 71, "00112233445566778899AABBCCDDEEFF"), "25126|"
Check "rd_card", card.rd_card(74, 77, 80, 83), "24314|rd_card(74,77,80,83)|"
Check "wr_card", card.wr_card(86, 89, 92, 95, "00112233445566778899AABBCCDDEEFF"), "27222|"
Check "read_card", card.read_card(98, 101, 104, 107), "27410|read_card(98,101,104,107)|"
Check "write_card", card.write_card(110, 113, 116, 119, "00112233445566778899AABBCCDDEEFF"), "30318|"
Check "Rf_Card_Back", card.Rf_Card_Back(122, "U001", "123456", "654321", 125, 128, 131, 134), "30488|"
Check "rf_beep", card.rf_beep(137), "26137|"
Check "rf_card", card.rf_card(), "30000|"
Check "rf_version", card.rf_version(), "31000|"
Check "rd_money", card.rd_money(), "32000|rd_money()|"
Check "Un_LockCpuCard", card.Un_LockCpuCard("U001", "K9", "C0FFEE"), "33755|"
Check "Anly_CpuCard", card.Anly_CpuCard("U001", "K9", "C0FFEE"), "34755|"
Check "Encry_Id", card.Encry_Id("5A5A", "C0FFEE"), "35629|Encry_Id(5A5A,C0FFEE)|"
Check "writePsamIndexReg", card.writePsamIndexReg(11), "0|"
Check "writePsamIndexIni", card.writePsamIndexIni(12), "0|"
Check "writeCommReg", card.writeCommReg(13), "0|"
Check "writeCommIni", card.writeCommIni(14), "0|"
Check "writeCpuCardTypeReg", card.writeCpuCardTypeReg(15), "0|"
Check "writeCpuCardTypeIni", card.writeCpuCardTypeIni(16), "0|"
Check "writeCard_TypeReg", card.writeCard_TypeReg(17), "0|"
Check "writeCard_TypeIni", card.writeCard_TypeIni(18), "0|"
Check "writeM1EnModeReg", card.writeM1EnModeReg(-19), "0|"
Check "writeM1EnModeIni", card.writeM1EnModeIni(20), "0|"
Check "writeCommbkIni", card.writeCommbkIni(21), "0|"
Check "readPsamIndexReg", card.readPsamIndexReg(), "0|11|"
Check "readPsamIndexIni", card.readPsamIndexIni(), "0|12|"
Check "readCommReg", card.readCommReg(), "0|13|"
Check "readCommIni", card.readCommIni(), "0|14|"
Check "readCpuCardTypeReg", card.readCpuCardTypeReg(), "0|15|"
Check "readCpuCardTypeIni", card.readCpuCardTypeIni(), "0|16|"
Check "readCard_TypeReg", card.readCard_TypeReg(), "0|17|"
Check "readCard_TypeIni", card.readCard_TypeIni(), "0|18|"
Check "readM1EnModeReg", card.readM1EnModeReg(), "0|-19|"
Check "readM1EnModeIni", card.readM1EnModeIni(), "0|20|"
Check "readCommbkIni", card.readCommbkIni(), "0|21|"
Dim r
r = card.rf_beep()
If Err.Number = 0 Then
    failed = failed + 1
    out = out & "FAIL rf_beep without its argument was accepted" & vbLf
End If
Err.Clear
out = out & "calls checked: 57" & vbLf
If failed = 0 Then out = out & "END-OF-TEST"
On Error GoTo 0
