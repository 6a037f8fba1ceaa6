: L LOCALS| A B | A B - ; 1 2 L . S" a<b" HTML-ESCAPE . $FF %101 1.5E2 .S
