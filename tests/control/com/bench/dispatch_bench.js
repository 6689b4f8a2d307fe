// Late-bound call rate of a card method of the control (rf_beep against the test driver) as a
// ratio to that of a built-in scripting object (Scripting.Dictionary.Exists), in one run.
// Prints both rates and the ratio; quits non-zero on a script error.
var calls = 200000, rounds = 3;
function rate(f) {
    var best = 0;
    for (var r = 0; r < rounds; ++r) {
        var start = new Date().getTime();
        f();
        var ms = new Date().getTime() - start;
        var perSecond = calls * 1000 / (ms > 0 ? ms : 1);
        if (perSecond > best) {
            best = perSecond;
        }
    }
    return best;
}
try {
    var card = new ActiveXObject("Pavona.RfCard");
    var dict = new ActiveXObject("Scripting.Dictionary");
    dict.Add("k", 1);
    if (card.rf_beep(1) !== "0|") {
        throw new Error("rf_beep answered " + card.rf_beep(1));
    }
    var cardRate = rate(function () {
        for (var i = 0; i < calls; ++i) {
            card.rf_beep(1);
        }
    });
    var dictRate = rate(function () {
        for (var i = 0; i < calls; ++i) {
            dict.Exists("k");
        }
    });
    WScript.Echo("card method (rf_beep):       " + Math.round(cardRate) + " calls/s");
    WScript.Echo("Scripting.Dictionary.Exists: " + Math.round(dictRate) + " calls/s");
    WScript.Echo("ratio: " + (cardRate / dictRate).toFixed(2));
} catch (e) {
    WScript.Echo("bench failed: " + e.number + " " + e.message);
    WScript.Quit(1);
}
