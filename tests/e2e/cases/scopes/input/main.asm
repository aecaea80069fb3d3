outer:
{
inner = later
}
later = 5
