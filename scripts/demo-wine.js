// The page's side of the main job under Windows Script Host: the control Pavona, through our
// RFDLL32.dll, reads the card number and the purse from the simulated reader.
//   cscript //nologo demo-wine.js PORT_INDEX
function field(result, n) {
    return result.split("|")[n];
}
function check(what, result) {
    WScript.Echo("  " + what + " -> \"" + result + "\"");
    if (field(result, 0) !== "0") {
        throw new Error(what + " failed: " + result);
    }
    return result;
}
try {
    var port = parseInt(WScript.Arguments.Item(0), 10);
    var card = new ActiveXObject("Pavona.RfCard");
    check("rf_link_com(" + port + ")", card.rf_link_com(port));
    check("rf_card()", card.rf_card());
    var number = field(check("rf_rd_cardnum()", card.rf_rd_cardnum()), 1);
    var purse = field(check("rf_rd_bala_mf1()", card.rf_rd_bala_mf1()), 1);
    check("rf_unlink_com()", card.rf_unlink_com());
    WScript.Echo("script: card " + number + ", purse record " + purse);
    WScript.Quit(0);
} catch (e) {
    WScript.Echo("script: FAILED: " + e.message);
    WScript.Quit(1);
}
