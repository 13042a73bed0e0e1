// Dear ImGui and its SDL back ends under one set of names. The SDL platform
// back end and the SDL_Renderer back end changed their names and signatures
// between 1.86 and 1.90 (the "2" suffix, the renderer argument at
// initialisation).
#pragma once

#include <SDL.h>
#include <imgui.h>

#if IMGUI_VERSION_NUM >= 19000
#include <imgui_impl_sdl2.h>
#include <imgui_impl_sdlrenderer2.h>
// Both branches declare the same signature, so callers pass window and renderer whichever ImGui
// release is installed. From 1.90 on the back end takes both.
inline bool gb_imgui_platform_init(SDL_Window* window, SDL_Renderer* renderer) {
    return ImGui_ImplSDL2_InitForSDLRenderer(window, renderer);
}
// Separate from the platform initialisation: one back end feeds input and window state, the other
// draws. Each reports its own failure through its bool.
inline bool gb_imgui_renderer_init(SDL_Renderer* renderer) { return ImGui_ImplSDLRenderer2_Init(renderer); }
inline void gb_imgui_renderer_new_frame() { ImGui_ImplSDLRenderer2_NewFrame(); }
inline void gb_imgui_renderer_render(ImDrawData* data) { ImGui_ImplSDLRenderer2_RenderDrawData(data); }
inline void gb_imgui_renderer_shutdown() { ImGui_ImplSDLRenderer2_Shutdown(); }
inline bool gb_imgui_renderer_create_fonts_texture() { return ImGui_ImplSDLRenderer2_CreateFontsTexture(); }
// Pairs with the create call: after the font atlas changes, the old texture is destroyed and a new
// one created.
inline void gb_imgui_renderer_destroy_fonts_texture() { ImGui_ImplSDLRenderer2_DestroyFontsTexture(); }
#else
#include <imgui_impl_sdl.h>
#include <imgui_impl_sdlrenderer.h>
// The renderer stays unnamed because the older back end accepts only the window.
inline bool gb_imgui_platform_init(SDL_Window* window, SDL_Renderer*) {
    return ImGui_ImplSDL2_InitForSDLRenderer(window);
}
inline bool gb_imgui_renderer_init(SDL_Renderer* renderer) { return ImGui_ImplSDLRenderer_Init(renderer); }
inline void gb_imgui_renderer_new_frame() { ImGui_ImplSDLRenderer_NewFrame(); }
inline void gb_imgui_renderer_render(ImDrawData* data) { ImGui_ImplSDLRenderer_RenderDrawData(data); }
inline void gb_imgui_renderer_shutdown() { ImGui_ImplSDLRenderer_Shutdown(); }
inline bool gb_imgui_renderer_create_fonts_texture() { return ImGui_ImplSDLRenderer_CreateFontsTexture(); }
inline void gb_imgui_renderer_destroy_fonts_texture() { ImGui_ImplSDLRenderer_DestroyFontsTexture(); }
#endif

// Runs before ImGui::NewFrame, which needs the display size and time step set here.
inline void gb_imgui_platform_new_frame() { ImGui_ImplSDL2_NewFrame(); }
inline bool gb_imgui_platform_process_event(const SDL_Event* event) { return ImGui_ImplSDL2_ProcessEvent(event); }
// Needs the ImGui context alive, so it comes before ImGui::DestroyContext.
inline void gb_imgui_platform_shutdown() { ImGui_ImplSDL2_Shutdown(); }
