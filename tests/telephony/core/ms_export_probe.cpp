// An executable built like the client: it exports the utility functions although it never calls them.
int main()
{
    return 0;
}
