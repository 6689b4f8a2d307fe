var card = new ActiveXObject("Pavona.RfCard");
