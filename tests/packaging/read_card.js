// Reads the card number through the installed control: cscript //nologo read_card.js PORT_INDEX
function code(result) {
    return result.split("|")[0];
}
var port = parseInt(WScript.Arguments.Item(0), 10);
var card = new ActiveXObject("Pavona.RfCard");
var link = card.rf_link_com(port);
var found = card.rf_card();
var number = card.rf_rd_cardnum();
card.rf_unlink_com();
if (code(link) === "0" && code(found) === "0" && code(number) === "0") {
    WScript.Echo("script: card " + number.split("|")[1]);
    WScript.Quit(0);
}
WScript.Echo("script: FAILED: " + link + " " + found + " " + number);
WScript.Quit(1);
