/* The program's own resources: menus, pointers and the bullet bitmap. */
#ifndef PARLOVI_RESOURCES_H
#define PARLOVI_RESOURCES_H

/* Registers every resource of the program with the window system as the
 * program's own module (NULLHANDLE). Called once, before the first load. */
void registerParloviResources(void);

#endif
