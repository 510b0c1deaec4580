/* Internal to the platform layer: starting the drag-and-drop module. */
#ifndef PM_DRAG_PRIV_H
#define PM_DRAG_PRIV_H

/* Makes Qt's drag events over the program's windows arrive as DM_DRAGOVER,
 * DM_DRAGLEAVE and DM_DROP. Once the application exists; calling it again
 * does nothing. */
void pmInitDrag(void);

#endif
