// Exports whose machinery this build does not carry yet answer here with
// their documented failure result.  None are left in this family: the link
// tree exports live in exports_links.cpp.
