/* A vendor's system set-up, shipped as a plain archive. */
extern int clock_config(int);
void SystemInit(void) { clock_config(7); }
