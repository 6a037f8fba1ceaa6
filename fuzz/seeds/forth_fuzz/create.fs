: C CREATE , DOES> @ ; 3 C X X . VARIABLE V 4 V ! V @ 1+ .
