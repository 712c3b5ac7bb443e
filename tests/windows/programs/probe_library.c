/* Gives a DLL one export, found by its plain C name. */
__declspec(dllexport) int sorn_probe(void)
{
    return 42;
}
