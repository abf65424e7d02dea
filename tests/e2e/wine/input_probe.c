/* A Windows program for the tests of the Windows agent under Wine: a
 * window at the place given on the command line that takes the foreground
 * and writes each click (in screen coordinates) and each typed character to
 * its standard output, one line each.
 *   usage: input_probe.exe X Y WIDTH HEIGHT */
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <stdlib.h>

static LRESULT CALLBACK on_message(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN: {
        POINT at = {(short)LOWORD(lparam), (short)HIWORD(lparam)};
        ClientToScreen(window, &at);
        printf("%s %ld %ld\n", message == WM_LBUTTONDOWN ? "left" : "right", at.x, at.y);
        return 0;
    }
    case WM_CHAR:
        printf("char %u\n", (unsigned)wparam);
        return 0;
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

int main(int argc, char** argv) {
    if (argc != 5) {
        fprintf(stderr, "usage: input_probe.exe X Y WIDTH HEIGHT\n");
        return 2;
    }
    setvbuf(stdout, NULL, _IONBF, 0);
    _setmode(_fileno(stdout), _O_BINARY);  /* "\n", not "\r\n" */
    WNDCLASSW type = {0};
    type.lpfnWndProc = on_message;
    type.hInstance = GetModuleHandleW(NULL);
    type.hbrBackground = (HBRUSH)GetStockObject(WHITE_BRUSH);
    type.lpszClassName = L"InputProbe";
    RegisterClassW(&type);
    HWND window = CreateWindowExW(WS_EX_TOPMOST, L"InputProbe", L"input probe", WS_POPUP | WS_VISIBLE,
                                  atoi(argv[1]), atoi(argv[2]), atoi(argv[3]), atoi(argv[4]), NULL, NULL,
                                  type.hInstance, NULL);
    SetForegroundWindow(window);
    SetFocus(window);
    printf("ready\n");
    MSG message;
    while (GetMessageW(&message, NULL, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    return 0;
}
