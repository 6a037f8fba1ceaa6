: IJ3 3 1 DO 2 0 DO I J + J I + I J - J I - I J * J I * LOOP LOOP ; IJ3 : GIJ I J - ; ' GIJ CATCH
VARIABLE X 5 X ! : VF X @ 2 X +! X @ 10 X @ + 7 X ! ; VF : SM 10 /MOD DUP 0= IF 1 THEN ; 47 SM
: SH CREATE 0 , 0 , 0 , DOES> 1 + ; SH S : SF 5 S ! S @ 3 S +! 2 0 DO S I + @ LOOP 1 S SWAP + ; SF
CREATE LT 4 , 9 , : LF LT @ ; LF : MK DOES> 1 + ; MK LF CREATE E : FE E @ ; ' FE CATCH
CREATE T3 7 , 8 , 9 , : TF 2 T3 + @ 1 T3 SWAP + @ ; TF : SH2 CREATE 0 , 5 , DOES> 1 + ; SH2 S2 : SG 0 S2 + @ ; SG
